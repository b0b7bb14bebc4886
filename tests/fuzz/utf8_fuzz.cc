// UTF-8 decoding and cleaning. Oracle: the C library's own decoder (mbrtowc in a UTF-8 locale)
// says which byte strings are valid, and what they hold.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>

#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The characters of `bytes`, or nothing when glibc finds an invalid sequence in them.
std::optional<std::u32string> reference_decode(std::string_view bytes) {
  std::mbstate_t state{};
  std::u32string out;
  while (!bytes.empty()) {
    wchar_t c = 0;
    const std::size_t n = std::mbrtowc(&c, bytes.data(), bytes.size(), &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return std::nullopt;
    // glibc accepts the surrogates and the values past U+10FFFF that UTF-8 forbids.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
    out.push_back(static_cast<char32_t>(c));
    bytes.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check(std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto reference = reference_decode(bytes);
  const bool valid = is_valid_utf8(bytes);
  check(valid == reference.has_value());

  const std::u32string decoded = decode_utf8_lossy(bytes);
  const std::string cleaned = to_valid_utf8(bytes);
  check(is_valid_utf8(cleaned));
  check(encode_utf8(decoded) == cleaned);
  if (valid) {
    check(decoded == *reference);
    check(cleaned == bytes);
  } else {
    check(decoded.find(U'\uFFFD') != std::u32string::npos);
  }
  // Cleaning is done once for all.
  check(to_valid_utf8(cleaned) == cleaned);

  // The white-space helpers keep to the text they are given.
  const std::u32string_view trimmed = trim_unicode_white_space(decoded);
  check(trimmed.size() <= decoded.size());
  const std::string trimmed_bytes = trim_unicode_whitespace(bytes);
  check(bytes.find(trimmed_bytes) != std::string_view::npos);
  for (const auto& piece : split_unicode_whitespace(decoded)) check(!piece.empty());
  const std::string escaped = escape_control_characters(bytes);
  for (char c : escaped) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  const std::string quoted = debug_quoted(bytes);
  check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  return 0;
}
