// What the service scripts print, read back as the outcome of a service action and of a
// start-mode change (the script runs as another user and its tools add lines of their own).
// Input: the requested start mode (first byte), then the output.
// Oracles: every text the technician may see is valid UTF-8 (it travels as JSON) and a script's
// message keeps at most 200 characters; an action succeeds exactly when no line is an error
// marker and some line is "ok"; a mode change that succeeds reports the mode asked
// for and a previous mode among the three words.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "admin/service_output.h"
#include "fuzz_support.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace {

using fuzz::check;

constexpr std::string_view kName = "cups";

// The output's lines without surrounding white space, read a second way.
std::vector<std::string> lines_of(std::string_view output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = output.find('\n', start);
    const std::string_view line = output.substr(start, end == std::string_view::npos ? end : end - start);
    lines.push_back(encode_utf8(trim_unicode_white_space(decode_utf8_lossy(line))));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

void check_text(const std::string& text) {
  check(is_valid_utf8(text));
  check(decode_utf8_lossy(text).size() <= 200 + kName.size() + 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto mode = static_cast<std::uint8_t>(data[0] % 3);
  const std::string_view output(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto lines = lines_of(output);

  const auto action = admin::parse_service_action_output(output, kName);
  bool error_line = false;
  bool ok_line = false;
  for (const auto& line : lines) {
    error_line = error_line || line.starts_with("TLP_SVC_ERR:");
    ok_line = ok_line || line == "ok";
  }
  check(action.has_value() == (!error_line && ok_line));
  if (!action) check_text(action.error().text);

  const auto change = admin::parse_start_mode_output(output, kName, mode);
  if (change) {
    check(change->startup == admin::start_mode_word(mode));
    check(!change->previous || *change->previous == "automatic" || *change->previous == "manual" ||
          *change->previous == "disabled");
  } else {
    check_text(change.error().text);
  }
  return 0;
}
