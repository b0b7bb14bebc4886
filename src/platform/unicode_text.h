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

// Only A to Z change.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The text in double quotes with \" \\ \n \r \t and \u{..} escapes for other control characters.
std::string debug_quoted(std::string_view text);

// The text with its control characters (U+0000 to U+001F, U+007F to U+009F) written as \n, \r,
// \t or \u{..}, so that it stays on one line; other bytes, invalid ones included, are kept.
std::string escape_control_characters(std::string_view text);
