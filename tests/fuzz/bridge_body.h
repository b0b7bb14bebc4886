// A page call's body as the bridge reads it, for the harnesses that call commands.
#pragma once

#include <optional>
#include <string>

#include "framework/call_codec.h"

namespace fuzz {

// The body of a page call: the bytes themselves when sent raw, else their strict JSON; nothing
// when the bridge refuses the text before any command runs.
inline std::optional<framework::Body> bridge_body(bool raw, const std::string& bytes) {
  framework::Body body;
  if (framework::read_call_body("fuzz", bytes, raw, body)) return std::nullopt;
  return body;
}

}  // namespace fuzz
