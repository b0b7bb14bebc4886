#include "platform/path_text.h"

namespace {

constexpr char32_t kEscapeBase = 0xEF00;

// The length of the valid UTF-8 sequence at the start of `s` and its code point; 0 when the
// sequence is invalid (cut off, overlong, a surrogate, past U+10FFFF, or a stray byte).
std::size_t valid_sequence(std::string_view s, char32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  std::size_t n = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool is_escape(char32_t cp) {
  return cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF;
}

void append_escape(std::string& out, unsigned char byte) {
  const char32_t cp = kEscapeBase + byte;
  out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

}  // namespace

std::string escape_path_bytes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  while (!path.empty()) {
    char32_t cp = 0;
    const std::size_t n = valid_sequence(path, cp);
    if (n != 0 && !is_escape(cp)) {
      out.append(path.substr(0, n));
      path.remove_prefix(n);
      continue;
    }
    // An invalid byte, or a character of the escapes' own range: byte by byte.
    const std::size_t bytes = n == 0 ? 1 : n;
    for (std::size_t i = 0; i < bytes; ++i) append_escape(out, static_cast<unsigned char>(path[i]));
    path.remove_prefix(bytes);
  }
  return out;
}

std::string unescape_path_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t n = valid_sequence(text, cp);
    if (n == 3 && is_escape(cp)) {
      out.push_back(static_cast<char>(cp - kEscapeBase));
    } else {
      out.append(text.substr(0, n == 0 ? 1 : n));
    }
    text.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}
