// The one JSON text parser that refuses an object holding the same key twice, at any depth.
// nlohmann's own parser keeps the last of two equal keys without a word; every reader of JSON that
// comes from outside the process (page calls, files, tool output) parses through this instead.
// Callable from any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

// A key that occurs a second time in one object fails with "duplicate field `<key>`"; any other
// malformed text fails with the parser's own description. Anything after the value but white
// space is refused.
// `top_key`, when given, receives the key of the outermost object under which a duplicate was
// found (the duplicate itself when it is a key of that object).
Result<nlohmann::ordered_json> parse_json_strict(std::string_view text,
                                                 std::string* top_key = nullptr);
