// What the program reads of the browser: the version line its binary prints ("--version"), the
// switch text that travels in the environment to its command line, and the client station's
// filter of that text. Input: a selector byte, then the text.
// Oracles: the version is the first blank-separated word made of four dot-separated decimal
// numbers, found a second way without a regular expression; the arguments a switch text stands
// for, each quoted and joined again, read back to the same arguments; the filter's text is valid
// UTF-8 and passes the filter unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/unicode_text.h"
#include "shell/devtools_guard.h"
#include "shell/webview2_bootstrap.h"

namespace {

using fuzz::check;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_version_word(std::string_view word) {
  int numbers = 0;
  std::size_t digits = 0;
  for (const char c : word) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && digits > 0 && numbers < 3) {
      ++numbers;
      digits = 0;
    } else {
      return false;
    }
  }
  return numbers == 3 && digits > 0;
}

std::optional<std::string> reference_version(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    const std::string_view word = text.substr(start, i - start);
    if (!word.empty() && is_version_word(word)) return std::string(word);
  }
  return std::nullopt;
}

// One argument written so that the reader gives it back whole: in double quotes, a quote and the
// backslashes before it escaped, the backslashes before the closing quote doubled.
std::string quoted_argument(std::string_view argument) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check(shell::parse_browser_version(text) == reference_version(text));
      break;
    case 1: {
      const auto arguments = shell::split_browser_arguments(text);
      std::string written;
      for (const auto& a : arguments) written += (written.empty() ? "" : " ") + quoted_argument(a);
      check(shell::split_browser_arguments(written) == arguments);
      break;
    }
    default: {
      const std::string filtered = shell::filter_browser_arguments(text);
      check(is_valid_utf8(filtered) && shell::filter_browser_arguments(filtered) == filtered);
      break;
    }
  }
  return 0;
}
