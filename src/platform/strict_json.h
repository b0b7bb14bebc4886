// The one JSON text parser of the program. It refuses an object holding the same key twice, at
// any depth (nlohmann's own parser keeps the last of two equal keys without a word), bounds the
// nesting, and says where reading stopped. Every reader of JSON that comes from outside the
// process (page calls, files, tool output) parses through it.
// Callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/result.h"

// Values nest at most this deep: copying, comparing and writing a value recurse once per level,
// so a deeper text would end the program with a stack overflow long before its size says so.
inline constexpr int kMaxJsonNesting = 64;

// A key that occurs a second time in one object fails with "duplicate field `<key>`"; a value
// nested more than kMaxJsonNesting levels deep (arrays and objects) fails with "invalid value:
// nesting deeper than 64 levels, expected at most 64 levels" as soon as the parser reaches it; any
// other malformed text fails with its description and where reading stopped ("EOF while parsing
// a list at line 1 column 4", "trailing characters at line 1 column 5"). Anything after the
// value but white space is refused.
// `top_key`, when given, receives the key of the outermost object under which the duplicate or
// the too deep value was found (the duplicate itself when it is a key of that object).
Result<nlohmann::ordered_json> parse_json_strict(std::string_view text,
                                                 std::string* top_key = nullptr);

// For each value of a parsed text, the byte offset just past its last character.
using JsonValueEnds = std::unordered_map<const nlohmann::ordered_json*, std::size_t>;

// Nesting bound of the record reader (parse_json_located).
inline constexpr int kMaxRecordNesting = 128;

// The record reader's parse: as parse_json_strict, but nesting is bounded at 128 levels with
// "recursion limit exceeded", and every failure ends with where reading stopped, the duplicate
// and too deep values included. `ends` receives the end of every value of `out`, for the typed
// reader to say where a value that does not convert stands.
Result<void> parse_json_located(std::string_view text, nlohmann::ordered_json& out,
                                JsonValueEnds& ends);

// " at line L column C" for the byte `offset` of `text`: lines counted from 1, the column being
// the number of bytes of that line up to the offset.
std::string json_position_suffix(std::string_view text, std::size_t offset);
