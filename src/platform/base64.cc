#include "platform/base64.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol values of both forms; -1 for every other byte.
struct SymbolTable {
  std::array<std::int8_t, 256> value{};
  constexpr explicit SymbolTable(Base64Form form) {
    value.fill(-1);
    for (int i = 0; i < 62; ++i)
      value[static_cast<unsigned char>(kStandard[i])] = static_cast<std::int8_t>(i);
    const bool url = form == Base64Form::UrlSafe;
    value[static_cast<unsigned char>(url ? '-' : '+')] = 62;
    value[static_cast<unsigned char>(url ? '_' : '/')] = 63;
  }
};
constexpr SymbolTable kStandardTable(Base64Form::Standard);
constexpr SymbolTable kUrlSafeTable(Base64Form::UrlSafe);

std::unexpected<Error> invalid_symbol(std::string_view text, std::size_t offset) {
  return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[offset]),
                          offset));
}

}  // namespace

std::string base64_encode(std::string_view in) {
  std::string out((in.size() + 2) / 3 * 4, '=');
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3, o += 4) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    o[0] = kStandard[v >> 18];
    o[1] = kStandard[(v >> 12) & 63];
    o[2] = kStandard[(v >> 6) & 63];
    o[3] = kStandard[v & 63];
  }
  if (i < in.size()) {
    unsigned v = p[i] << 16;
    if (i + 1 < in.size()) v |= p[i + 1] << 8;
    o[0] = kStandard[v >> 18];
    o[1] = kStandard[(v >> 12) & 63];
    if (i + 1 < in.size()) o[2] = kStandard[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> base64_decode_strict(std::string_view text, Base64Form form) {
  const auto& table = form == Base64Form::UrlSafe ? kUrlSafeTable.value : kStandardTable.value;
  // The symbols proper: everything before the padding.
  std::size_t data_len = text.size();
  if (form == Base64Form::Standard) {
    while (data_len > 0 && text.size() - data_len < 2 && text[data_len - 1] == '=') --data_len;
  }
  for (std::size_t i = 0; i < data_len; ++i) {
    if (table[static_cast<unsigned char>(text[i])] < 0) return invalid_symbol(text, i);
  }
  if (data_len % 4 == 1) return fail("Invalid input length.");
  if (form == Base64Form::Standard) {
    const std::size_t padding = text.size() - data_len;
    if (text.size() % 4 != 0 || padding != (4 - data_len % 4) % 4) {
      return fail("Invalid padding.");
    }
  }
  const auto sym = [&](std::size_t i) {
    return static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i])]);
  };
  std::string out(data_len / 4 * 3 + (data_len % 4 == 0 ? 0 : data_len % 4 - 1), '\0');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 4 <= data_len; i += 4, o += 3) {
    const std::uint32_t v = (sym(i) << 18) | (sym(i + 1) << 12) | (sym(i + 2) << 6) | sym(i + 3);
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
  }
  std::uint32_t acc = 0;
  int bits = 0;
  for (; i < data_len; ++i) {
    acc = (acc << 6) | sym(i);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *o++ = static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // The last symbol may carry bits that belong to no byte: they must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return fail(fmt::format("Invalid last symbol {}, offset {}.",
                            static_cast<unsigned char>(text[data_len - 1]), data_len - 1));
  }
  return out;
}
