// Lengths of the report and the inventory in characters: Unicode scalar values of UTF-8 text.
//
// Thread: any.
#pragma once

#include <cstddef>
#include <string_view>

namespace admin {

// The bytes of a UTF-8 text that do not continue a sequence.
inline std::size_t utf8_scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The byte length of the first `count` scalar values of a UTF-8 text (all of it when shorter).
inline std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return i;
  }
  return text.size();
}

}  // namespace admin
