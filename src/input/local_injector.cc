#include "input/local_injector.h"

#include "input/character_records.h"
#include "platform/utf8.h"

namespace input {

Result<void> LocalInjector::inject_mouse_event(const MouseEvent& event) {
  const std::vector<InputRecord> records = mouse_records(event, backend_.virtual_screen());
  if (auto desktop = ensure_default_desktop(desktop_); !desktop) return desktop;
  const std::size_t accepted = backend_.send(records);
  if (accepted != records.size()) return fail(mouse_send_error(event, accepted));
  return {};
}

Result<void> LocalInjector::type_character(char32_t ch) {
  const std::vector<InputRecord> records = character_records(ch, backend_);
  if (auto desktop = ensure_default_desktop(desktop_); !desktop) return desktop;
  const std::size_t accepted = backend_.send(records);
  if (accepted != records.size()) return fail(char_send_error(accepted, records.size()));
  return {};
}

Result<void> LocalInjector::type_text(std::u32string_view text) {
  for (const char32_t ch : text) {
    if (auto typed = type_character(ch); !typed) return typed;
  }
  return {};
}

Result<void> LocalInjector::inject_key_event(const KeyboardEvent& event) {
  if (const auto* c = std::get_if<Char>(&event)) {
    return type_text(std::u32string_view(&c->character.value, 1));
  }
  if (const auto* t = std::get_if<Text>(&event)) return type_text(decode_utf8_lossy(t->text));
  const std::vector<InputRecord> records = key_code_records(event);
  if (auto desktop = ensure_default_desktop(desktop_); !desktop) return desktop;
  const std::size_t accepted = backend_.send(records);
  if (accepted != records.size()) return fail(key_send_error(event, accepted));
  return {};
}

Result<void> LocalInjector::inject_key_and_track(const KeyboardEvent& event) {
  Result<void> result = inject_key_event(event);
  if (result) state_.note_key_injected(event);
  return result;
}

}  // namespace input
