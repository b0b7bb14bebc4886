// File-system paths are bytes; the pages take text. A path whose bytes are not all UTF-8 still
// travels to a page and back whole, in its escaped form: each byte of an invalid sequence becomes
// the character U+EF00 + byte (U+EF80..U+EFFF, private use), and a character of that range in the
// path itself is escaped byte by byte too, so that reading the form back gives the very bytes.
// A path of valid UTF-8 without such characters is its own escaped form. What the page shows of
// the path's names is lenient UTF-8 (U+FFFD in place of an invalid sequence, utf8.h).
//
// A path a person types with a character of U+EF80..U+EFFF in it is read as the bytes it stands
// for: the range is private use, which no file name of a script holds.
//
// Thread: any (pure functions).
#pragma once

#include <string>
#include <string_view>

// The escaped form of `path`: valid UTF-8.
std::string escape_path_bytes(std::string_view path);
// The path's bytes from the text a page handed back.
std::string unescape_path_text(std::string_view text);
