// What typing a character needs to know of the keyboard: which key and modifiers produce it in
// the active layout, and which modifiers are held now.
//
// Thread: the "hid-injection" worker.
#pragma once

#include <cstdint>
#include <optional>

namespace input {

// A key of the layout and the modifiers that select the character's level on it.
struct LayoutKey {
  std::uint8_t keycode = 0;
  bool shift = false;
  bool altgr = false;  // the level-3 modifier
  bool operator==(const LayoutKey&) const = default;
};

// Caps Lock, and the key that holds each modifier down now (0: not held).
struct KeyboardState {
  bool caps_lock = false;
  std::uint8_t shift = 0;
  std::uint8_t control = 0;
  std::uint8_t alt = 0;
  bool operator==(const KeyboardState&) const = default;
};

class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // The key that types `ch` in the current group with at most Shift and level 3; nothing when
  // the layout has none.
  virtual std::optional<LayoutKey> find_character(char32_t ch) = 0;
  virtual KeyboardState keyboard_state() = 0;
  // The key a virtual key presses; 0 when the keymap has none.
  virtual std::uint8_t keycode_for_vk(std::uint16_t vk) = 0;
  // The key that selects level 3 (AltGr); 0 when the keymap has none.
  virtual std::uint8_t level3_keycode() = 0;
};

}  // namespace input
