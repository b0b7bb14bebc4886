// A page call's body as the bridge reads it, for the harnesses that call commands.
#pragma once

#include <optional>
#include <string>

#include "framework/invocation.h"
#include "platform/strict_json.h"

namespace fuzz {

// The body of a page call: the bytes themselves when sent raw, else their strict JSON; nothing
// when the bridge refuses the text before any command runs.
inline std::optional<framework::Body> bridge_body(bool raw, const std::string& bytes) {
  if (raw) return framework::Body(framework::Bytes(bytes.begin(), bytes.end()));
  auto parsed = parse_json_strict(bytes);
  if (!parsed) return std::nullopt;
  return framework::Body(std::move(*parsed));
}

}  // namespace fuzz
