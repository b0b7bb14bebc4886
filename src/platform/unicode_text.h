// Small text helpers shared by the parsers of marker, capability and argument texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

bool is_valid_utf8(std::string_view bytes);

// White space as Unicode defines it (the White_Space property).
bool is_unicode_whitespace(char32_t c);
std::u32string_view trim_unicode_whitespace(std::u32string_view text);
// Trims a UTF-8 text; invalid sequences are kept as they are.
std::string trim_unicode_whitespace(std::string_view text);
// Pieces between runs of white space; empty pieces are skipped.
std::vector<std::u32string> split_unicode_whitespace(std::u32string_view text);

// The number of Unicode scalar values of a UTF-8 text (its bytes that do not continue a sequence).
std::size_t utf8_scalar_count(std::string_view text);
// The byte length of the first `count` scalar values of a UTF-8 text (all of it when shorter).
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count);

// Only A to Z change.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The text in double quotes with \" \\ \n \r \t and \u{..} escapes for other control characters.
std::string debug_quoted(std::string_view text);

// The text with its control characters (U+0000 to U+001F, U+007F to U+009F) written as \n, \r,
// \t or \u{..}, so that it stays on one line; other bytes, invalid ones included, are kept.
std::string escape_control_characters(std::string_view text);
