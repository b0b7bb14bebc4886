// Lenient UTF-8: invalid sequences become U+FFFD, as the system's wide-to-text conversions do.
#pragma once

#include <string>
#include <string_view>

std::u32string decode_utf8_lossy(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);
// `bytes` with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
