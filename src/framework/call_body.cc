#include "framework/call_body.h"

#include <fmt/format.h>

#include "framework/app_core.h"
#include "platform/strict_json.h"

namespace framework {

std::optional<std::string> read_call_body(std::string_view command, std::string_view text,
                                          bool raw, Body& body) {
  if (text.size() > kMaxCallBodyBytes) return body_too_large_text(command, text.size());
  if (raw) {
    body = Bytes(text.begin(), text.end());
    return std::nullopt;
  }
  std::string top_key;
  auto parsed = parse_json_strict(text, &top_key);
  if (parsed) {
    body = std::move(*parsed);
    return std::nullopt;
  }
  return top_key.empty()
             ? fmt::format("invalid args for command `{}`: {}", command, parsed.error().text)
             : fmt::format("invalid args `{}` for command `{}`: {}", top_key, command,
                           parsed.error().text);
}

}  // namespace framework
