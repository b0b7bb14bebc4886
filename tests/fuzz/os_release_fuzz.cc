// Values of the system's identification file (os-release), which the report and the host's state
// show. Input: the file's text, a key and a value, cut at "\n@@\n"; then one byte choosing how
// the value is quoted.
// Oracle: the value written as the file's format asks (in double quotes, single quotes or none,
// with "\", quotes, "$" and "`" escaped by a backslash) as the text's last line reads back as the
// same value.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/os_release.h"

namespace {

std::string written(std::string_view value, char quote) {
  std::string out;
  if (quote != 0) out += quote;
  for (const char c : value) {
    if (c == '\\' || c == '"' || c == '\'' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  if (quote != 0) out += quote;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr char kQuotes[] = {'"', '\'', 0};
  const char quote = kQuotes[data[0] % 3];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto parts = fuzz::split_parts(bytes, 3);
  const std::string_view text = parts[0], key = parts[1], value = parts[2];

  (void)os_release_value(text, key);
  (void)os_release_value(text, "PRETTY_NAME");
  if (value.empty() || key.find('\n') != std::string_view::npos ||
      value.find('\n') != std::string_view::npos) {
    return 0;
  }
  const std::string file = std::string(text) + "\n" + std::string(key) + "=" + written(value, quote);
  fuzz::check(os_release_value(file, key) == value);
  return 0;
}
