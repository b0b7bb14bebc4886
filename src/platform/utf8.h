// Lenient UTF-8: invalid sequences become U+FFFD, as the system's wide-to-text conversions do.
#pragma once

#include <string>
#include <string_view>

std::u32string decode_utf8_lossy(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);
// `bytes` with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Unicode White_Space (tabs, line ends, blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);
// `text` without Unicode white space at either end.
std::u32string_view trim_unicode_white_space(std::u32string_view text);
