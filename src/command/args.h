// The one argument reader of the commands. A handler reads its parameters in the order the command
// declares them; the first that fails answers the call with its error text, and every read after
// that yields nothing, so the handler stops at its first empty result:
//
//   void set_active_viewers(framework::Invocation inv) {
//     Args args(inv);
//     auto* viewers = args.state<ActiveViewers>();
//     if (!viewers) return;
//     auto count = args.required<std::uint32_t>("count");
//     if (!count) return;
//     viewers->count.exchange(*count);
//     reply(inv, nullptr);
//   }
//
// Arguments are the values under their keys in the body's JSON object (a body that is not an
// object has no keys; keys the command does not read are ignored); values convert as
// platform/json_codec.h says. Managed states, the calling window and channels do not come from the
// body.
//
// Thread: the thread that holds the invocation (asynchronous commands read inside their task).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/app_handle.h"
#include "framework/invocation.h"
#include "platform/json_codec.h"

namespace command {

// The error texts of parameter resolution.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view description);
std::string state_not_managed_text(std::string_view param, std::string_view command);

class Args {
 public:
  explicit Args(framework::Invocation& inv) : inv_(inv) {}

  // A value that must be present and convert.
  template <class T>
  std::optional<T> required(std::string_view key) {
    const auto found = find(key);
    if (!found) return std::nullopt;
    if (*found == nullptr) return fail(missing_key_text(inv_.command(), key));
    return convert<T>(key, **found);
  }

  // A value that may be absent: an absent key and null both give an empty inner optional.
  template <class T>
  std::optional<std::optional<T>> optional(std::string_view key) {
    const auto found = find(key);
    if (!found) return std::nullopt;
    // In place: GCC 12 at -O2 takes a moved empty std::optional<bool> for uninitialised.
    if (*found == nullptr || (*found)->is_null()) {
      return std::optional<std::optional<T>>(std::in_place);
    }
    auto value = convert<T>(key, **found);
    if (!value) return std::nullopt;
    return std::optional<std::optional<T>>(std::in_place, std::move(*value));
  }

  // A JSON value taken whole; absent and null give nothing.
  std::optional<std::optional<jsonio::Json>> free_json(std::string_view key) {
    return optional<jsonio::Json>(key);
  }

  // The managed state of type S; `param` is the parameter's name in the command.
  template <class S>
  S* state(std::string_view param = "state") {
    if (inv_.answered()) return nullptr;
    S* s = inv_.app().state<S>();
    if (s == nullptr) reject(state_not_managed_text(param, inv_.command()));
    return s;
  }

  // The channel object the page handed over under `key`, bound to the calling page.
  std::optional<framework::Channel> channel(std::string_view key);

  // The window of the page that made the call; its absence answers the framework's error.
  std::shared_ptr<framework::Window> calling_window();

 private:
  // The value under `key`, or null when absent; nothing once the call is answered (a raw-bytes
  // body answers it here).
  std::optional<const jsonio::Json*> find(std::string_view key);

  template <class T>
  std::optional<T> convert(std::string_view key, const jsonio::Json& value) {
    auto r = jsonio::read<T>(value);
    if (!r) return fail(invalid_args_text(key, inv_.command(), r.error()));
    return std::move(*r);
  }

  void reject(std::string text) { inv_.reject(std::move(text)); }
  std::nullopt_t fail(std::string text) {
    reject(std::move(text));
    return std::nullopt;
  }

  framework::Invocation& inv_;
};

}  // namespace command
