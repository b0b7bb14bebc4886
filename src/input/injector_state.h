// What local injection leaves behind: the keys the program holds pressed and where it last put
// the pointer. One per process (see hid_runtime.h).
//
// Thread: the "hid-injection" worker updates it; the release of every key copies the pressed
// keys from a command thread. The lock is never held while input is injected.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "input/input_events.h"

namespace input {

struct PointerPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PointerPosition&) const = default;
};

class InjectorState {
 public:
  // Pressed keys in the order they were first pressed, without duplicates.
  std::vector<std::uint16_t> pressed_keys();
  // After a successful injection: a KeyDown adds its key, a KeyUp removes it.
  void note_key_injected(const KeyboardEvent& event);

  // After a successful pointer injection: an absolute move stores its target, a relative move
  // adds to the stored position (saturating). Returns the position afterwards.
  PointerPosition note_pointer_injected(const MouseEvent& event);
  PointerPosition pointer_position();

 private:
  std::mutex mu_;
  std::vector<std::uint16_t> pressed_;
  PointerPosition pointer_;
};

}  // namespace input
