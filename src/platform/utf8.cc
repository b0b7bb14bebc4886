#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

#include "platform/unicode_text.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The character `bytes` (not empty) begins with: its code point and length when valid; otherwise
// U+FFFD and the length of the invalid sequence by the "maximal subpart" rule (Unicode 3.9): each
// lead byte that cannot start a sequence, and each valid prefix cut short, is one.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

Utf8Char first_utf8_char(std::string_view bytes) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  char32_t cp = b0 & (0xFF >> (len + 1));
  std::size_t got = 1;
  while (got < len && got < bytes.size()) {
    const unsigned char b = at(got);
    const bool ok = got == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!ok) break;
    cp = (cp << 6) | (b & 0x3F);
    ++got;
  }
  if (got < len) return {kReplacement, got, false};
  return {cp, len, true};
}

}  // namespace

// Each invalid sequence becomes one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Char c = first_utf8_char(bytes);
    out.push_back(c.code_point);
    bytes.remove_prefix(c.length);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  // One pass, nothing allocated: runs of ASCII eight bytes at a time (a reply's base64 text is
  // all ASCII), every other character on its own, by the decoder's own rules.
  constexpr std::uint64_t kHighBits = 0x8080'8080'8080'8080;
  while (!bytes.empty()) {
    std::uint64_t word = 0;
    if (bytes.size() >= sizeof word) {
      std::memcpy(&word, bytes.data(), sizeof word);
      if ((word & kHighBits) == 0) {
        bytes.remove_prefix(sizeof word);
        continue;
      }
    }
    const Utf8Char c = first_utf8_char(bytes);
    if (!c.valid) return false;
    bytes.remove_prefix(c.length);
  }
  return true;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  return encode_utf8(decode_utf8_lossy(bytes));
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::u32string_view trim_unicode_white_space(std::u32string_view text) {
  while (!text.empty() && is_unicode_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_unicode_white_space(text.back())) text.remove_suffix(1);
  return text;
}
