#include "platform/utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step of decoding at `i`: a whole valid sequence, or the bytes that one U+FFFD replaces.
struct Step {
  char32_t cp;
  std::size_t len;
  bool valid;
};

// Replacement follows the "maximal subpart" rule (Unicode 3.9): each lead byte that cannot start a
// sequence, and each valid prefix cut short, becomes one U+FFFD.
Step decode_one(std::string_view bytes, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char b0 = at(i);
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
  while (got < len && i + got < bytes.size()) {
    const unsigned char b = at(i + got);
    const bool ok = got == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!ok) break;
    cp = (cp << 6) | (b & 0x3F);
    ++got;
  }
  if (got < len) return {kReplacement, got, false};
  return {cp, len, true};
}

}  // namespace

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = decode_one(bytes, i);
    out.push_back(step.cp);
    i += step.len;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = decode_one(bytes, i);
    if (!step.valid) return false;
    i += step.len;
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

std::string to_valid_utf8(std::string_view bytes) { return encode_utf8(decode_utf8_lossy(bytes)); }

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
