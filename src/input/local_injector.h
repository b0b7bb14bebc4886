// Local injection: one pointer or keyboard event turned into records and sent to the backend on
// the user's desktop, with the pressed-key bookkeeping that lets every held key be released
// later. Typed text follows the active keyboard layout, character by character.
//
// Thread: the "hid-injection" worker only; one event at a time.
#pragma once

#include "input/desktop_class.h"
#include "input/injector_state.h"
#include "input/input_events.h"
#include "input/input_sink.h"
#include "platform/result.h"

namespace input {

class LocalInjector {
 public:
  // Keeps references; the worker owns all three.
  LocalInjector(InjectionBackend& backend, DesktopProbe& desktop, InjectorState& state)
      : backend_(backend), desktop_(desktop), state_(state) {}

  Result<void> inject_mouse_event(const MouseEvent& event);
  // A key, a character or a text; a text stops at its first failing character, whose error is
  // the result (the characters before it stay typed).
  Result<void> inject_key_event(const KeyboardEvent& event);
  // inject_key_event, then on success a KeyDown joins the pressed keys and a KeyUp leaves them.
  Result<void> inject_key_and_track(const KeyboardEvent& event);
  Result<void> type_character(char32_t ch);
  void flush() { backend_.flush(); }
  // The backend puts back what typing changed.
  void settle() { backend_.settle(); }

 private:
  Result<void> type_text(std::u32string_view text);

  InjectionBackend& backend_;
  DesktopProbe& desktop_;
  InjectorState& state_;
};

}  // namespace input
