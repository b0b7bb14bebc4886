#include "input/secure_input_router.h"

#include "platform/utf8.h"

namespace input {
namespace {

bool key_code_allowed(std::uint16_t code) {
  return code >= 1 && code <= 254;
}

// Texts of at most 31 bytes cannot hold more than 1024 characters and are not counted.
bool text_allowed(const std::string& text) {
  return text.size() <= 31 || decode_utf8_lossy(text).size() <= kMaxTextChars;
}

Result<void> refusal() {
  return fail(std::string(kSecureDesktopRefusal));
}

}  // namespace

Result<void> validate_secure_key_event(const KeyboardEvent& event) {
  bool ok = true;
  if (const auto* d = std::get_if<KeyDown>(&event)) ok = key_code_allowed(d->key_code);
  if (const auto* u = std::get_if<KeyUp>(&event)) ok = key_code_allowed(u->key_code);
  if (const auto* p = std::get_if<KeyPress>(&event)) ok = key_code_allowed(p->key_code);
  if (const auto* t = std::get_if<Text>(&event)) ok = text_allowed(t->text);
  if (!ok) return refusal();
  return {};
}

RouteOutcome SecureInputRouter::route(const SecureInputMessage& message) {
  switch (desktop_.classify_input_desktop()) {
    case DesktopClass::LocalDesktop:
      link_.close();
      return RouteOutcome::inject_locally();
    case DesktopClass::Unsupported:
      link_.close();
      return RouteOutcome::refused(std::string(kUnsupportedDesktopText));
    case DesktopClass::SecureDesktop:
      break;
  }
  return link_.deliver(message);
}

}  // namespace input
