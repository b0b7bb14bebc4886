// The routing of every pointer, key and text event the injection worker is about to inject:
// injected here on the user's desktop, handed to the supervisor's helper on the secure desktop,
// or refused while an elevation prompt is up or the desktop is unknown. The helper connection
// itself is a SecureInputLink (secure_input_link.h).
//
// Thread: the "hid-injection" worker (routing); the key check also runs on command threads.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "input/desktop_class.h"
#include "input/input_events.h"
#include "platform/result.h"

namespace input {

// "Release every key the helper holds".
struct ReleaseAll {
  bool operator==(const ReleaseAll&) const = default;
};

using SecureInputMessage = std::variant<MouseEvent, KeyboardEvent, ReleaseAll>;

inline constexpr std::string_view kUnsupportedDesktopText =
    "Injection refusée : bureau inconnu ou invite UAC active.";
inline constexpr std::string_view kHelperUnavailableText = "Helper d'entrée sécurisé indisponible.";

inline constexpr std::size_t kMaxTextChars = 1024;

struct RouteOutcome {
  enum class Kind { InjectLocally, Delivered, Refused };
  Kind kind = Kind::InjectLocally;
  std::string error;  // with Refused

  static RouteOutcome inject_locally() { return {Kind::InjectLocally, {}}; }
  static RouteOutcome delivered() { return {Kind::Delivered, {}}; }
  static RouteOutcome refused(std::string text) { return {Kind::Refused, std::move(text)}; }
  bool operator==(const RouteOutcome&) const = default;
};

// Key codes 1 to 254 and texts of at most 1024 characters pass, everything else of the keyboard
// is refused with "Injection sur le bureau sécurisé refusée."; pointer events always pass.
// (the link applies it to every key message it sends; the command to its argument).
Result<void> validate_secure_key_event(const KeyboardEvent& event);

// The connection to the supervisor's secure-desktop helper.
class SecureInputLink {
 public:
  virtual ~SecureInputLink() = default;
  // Hands one event to the helper: Delivered, or a refusal with its text.
  virtual RouteOutcome deliver(const SecureInputMessage& message) = 0;
  // Closes a cached connection, if any.
  virtual void close() = 0;
  // Sends "release all" on a cached connection and closes it; opens none.
  virtual void release_all() = 0;
};

class SecureInputRouter {
 public:
  SecureInputRouter(DesktopProbe& desktop, SecureInputLink& link)
      : desktop_(desktop), link_(link) {}

  RouteOutcome route(const SecureInputMessage& message);
  void release_all() { link_.release_all(); }

 private:
  DesktopProbe& desktop_;
  SecureInputLink& link_;
};

}  // namespace input
