#include "shell/devtools_guard.h"

#include <cstdlib>

#include "platform/panic.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

extern char** environ;

namespace shell {

bool is_webview_environment_name(std::string_view name) {
  return ascii_upper(to_valid_utf8(name)).starts_with("WEBVIEW2_");
}

std::vector<std::string> strip_webview_environment() {
  std::vector<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (is_webview_environment_name(name)) names.emplace_back(name);
  }
  for (const std::string& name : names) {
    if (::unsetenv(name.c_str()) != 0) panic("unable to remove environment variable " + name);
  }
  return names;
}

std::string filter_browser_arguments(std::string_view value) {
  std::string out;
  for (const std::u32string& piece32 : split_unicode_whitespace(decode_utf8_lossy(value))) {
    const std::string piece = encode_utf8(piece32);
    std::string_view rest;
    bool is_switch = true;
    if (piece.starts_with("--")) {
      rest = std::string_view(piece).substr(2);
    } else if (piece.starts_with("-") || piece.starts_with("/")) {
      rest = std::string_view(piece).substr(1);
    } else {
      is_switch = false;
    }
    bool forbidden = false;
    if (is_switch) {
      const std::string name = ascii_lower(rest.substr(0, rest.find('=')));
      for (std::string_view f : kForbiddenBrowserSwitches) forbidden = forbidden || name == f;
    }
    if (forbidden) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

}  // namespace shell
