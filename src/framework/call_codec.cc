#include "framework/call_codec.h"

#include <fmt/format.h>

#include "framework/encoding.h"
#include "framework/origins.h"
#include "platform/strict_json.h"

namespace framework {
namespace {

// "k=abc&raw=1" -> value of `name`.
std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

std::optional<CallAddress> read_call_address(std::string_view url) {
  if (!url.starts_with(kIpcOrigin) || url.size() <= kIpcOrigin.size() ||
      url[kIpcOrigin.size()] != '/') {
    return std::nullopt;
  }
  const std::string_view rest = url.substr(kIpcOrigin.size() + 1);
  const auto q = rest.find('?');
  const std::string_view query = q == std::string_view::npos ? "" : rest.substr(q + 1);
  return CallAddress{read_call_name(rest.substr(0, q)), query_value(query, "k"),
                     query_value(query, "raw") == "1"};
}

std::string read_call_name(std::string_view encoded) {
  return percent_decode(encoded);
}

namespace {
constexpr std::string_view kBodyTooLarge =
    "invalid args for command `{}`: invalid length {}, expected a body of at most {} bytes";
}  // namespace

std::string body_too_large_text(std::string_view command, std::size_t size) {
  return fmt::format(fmt::runtime(kBodyTooLarge), command, size, kMaxCallBodyBytes);
}

std::string body_too_large_pattern() {
  return fmt::format(fmt::runtime(kBodyTooLarge), "{command}", "{size}", kMaxCallBodyBytes);
}

std::optional<std::string> read_call_body(std::string_view command, std::string_view text, bool raw,
                                          Body& body) {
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

std::string_view call_requester(const Body& body) {
  const auto* json = std::get_if<Json>(&body);
  if (json == nullptr || !json->is_object()) return {};
  const auto it = json->find(kRequesterArgument);
  if (it == json->end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

void append_reply_json(std::string& out, const Json& reply) {
  if (reply.is_string()) {
    const auto& text = reply.get_ref<const std::string&>();
    // A plain loop: the test build, which is not optimised, runs it too.
    bool plain = true;
    for (const char c : text) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      out.reserve(out.size() + text.size() + 2);
      out += '"';
      out += text;
      out += '"';
      return;
    }
  }
  out += reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace framework
