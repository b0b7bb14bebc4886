// The machine's session audit log as the settings page reads it back (the supervisor writes it;
// a damaged disk or an older supervisor may have left anything there). Input: the number of
// lines asked for (two bytes, 65535 for none), then the file's bytes.
// Oracle: a log of valid UTF-8 reads as the last lines of a second splitting (std::getline, one
// "\r" before each "\n" dropped), at most 500 of them; any other log is refused with the read
// error's text, and the refusal is valid UTF-8.
#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/unicode_text.h"
#include "supervisor/session_audit.h"

namespace {

using fuzz::check;

std::vector<std::string> reference_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const bool ended = !in.eof();
    if (ended && line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned asked = data[0] | (data[1] << 8);
  const std::optional<std::uint64_t> limit =
      asked == 0xffff ? std::nullopt : std::optional<std::uint64_t>(asked);
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto& folder = fuzz::scratch_folder();
  fuzz::write_file(folder / supervisor::kSessionsLogFile, text);

  const auto read = supervisor::read_session_log(folder, limit);
  if (!is_valid_utf8(text)) {
    check(!read && read.error().code == EILSEQ && is_valid_utf8(read.error().text));
    return 0;
  }
  check(read.has_value());
  auto expected = reference_lines(text);
  const std::size_t keep = std::min<std::uint64_t>(limit.value_or(500), 500);
  if (expected.size() > keep) expected.erase(expected.begin(), expected.end() - keep);
  check(*read == expected);
  return 0;
}
