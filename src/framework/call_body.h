// The body of a page call, read the same way whichever road the call came by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/invocation.h"

namespace framework {

// Reads the body of a call to `command` (JSON text, or raw bytes when `raw`) into `body`; when it
// cannot be read (too large, not JSON, nested too deep, a key given twice) answers the
// argument-error text the call gets instead.
std::optional<std::string> read_call_body(std::string_view command, std::string_view text,
                                          bool raw, Body& body);

}  // namespace framework
