#include "command/args.h"

#include <fmt/format.h>

namespace command {

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view description) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, description);
}

std::string state_not_managed_text(std::string_view param, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      param, command);
}

std::optional<const jsonio::Json*> Args::find(std::string_view key) {
  if (inv_.answered()) return std::nullopt;
  const auto* body = std::get_if<jsonio::Json>(&inv_.body());
  if (body == nullptr) return fail(bytes_payload_text(inv_.command(), key));
  if (!body->is_object()) return nullptr;
  const auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

std::optional<framework::Channel> Args::channel(std::string_view key) {
  auto value = required<jsonio::Json>(key);
  if (!value) return std::nullopt;
  auto channel = inv_.app().channel(inv_.window_label(), *value);
  if (!channel) return fail(invalid_args_text(key, inv_.command(), channel.error().text));
  return std::move(*channel);
}

std::shared_ptr<framework::Window> Args::calling_window() {
  if (inv_.answered()) return nullptr;
  auto window = inv_.app().get_window(inv_.window_label());
  if (!window) reject(fmt::format("window not found: {}", inv_.window_label()));
  return window;
}

}  // namespace command
