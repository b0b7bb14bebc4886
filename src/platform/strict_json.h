// The one JSON text parser that refuses an object holding the same key twice, at any depth.
// nlohmann's own parser keeps the last of two equal keys without a word; every reader of JSON that
// comes from outside the process (page calls, files, tool output) parses through this instead.
// Callable from any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

// Values nest at most this deep: copying, comparing and writing a value recurse once per level,
// so a deeper text would end the program with a stack overflow long before its size says so.
inline constexpr int kMaxJsonNesting = 64;

// A key that occurs a second time in one object fails with "duplicate field `<key>`"; a value
// nested more than kMaxJsonNesting levels deep (arrays and objects) fails with "invalid value:
// nesting deeper than 64 levels, expected at most 64 levels" as soon as the parser reaches it; any
// other malformed text fails with the parser's own description. Anything after the value but
// white space is refused.
// `top_key`, when given, receives the key of the outermost object under which the duplicate or
// the too deep value was found (the duplicate itself when it is a key of that object).
Result<nlohmann::ordered_json> parse_json_strict(std::string_view text,
                                                 std::string* top_key = nullptr);
