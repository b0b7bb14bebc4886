// Lookups in an XKB keymap (libxkbcommon): the key and the modifiers that type a keysym in a
// group, the keys of a virtual key, the AltGr key, and the keys that carry no symbol at all
// (spare keys, which typing remaps for characters the layout lacks). Pure: the keymap comes from
// the X server (x_keyboard.h) or, in tests, from layout names.
//
// Thread: any; the index is immutable.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/keyboard_layout.h"

struct xkb_keymap;

namespace input {

class KeymapIndex {
 public:
  // Holds its own reference on `keymap`.
  explicit KeymapIndex(xkb_keymap* keymap);
  ~KeymapIndex();
  KeymapIndex(const KeymapIndex&) = delete;
  KeymapIndex& operator=(const KeymapIndex&) = delete;

  // The key that types `keysym` in `group` with at most Shift and the level-3 modifier, the one
  // with the fewest modifiers first.
  std::optional<LayoutKey> find_keysym(std::uint32_t keysym, std::uint32_t group) const;
  // The key that types `ch` (its keysym) in `group`.
  std::optional<LayoutKey> find_character(char32_t ch, std::uint32_t group) const;

  // The key a virtual key presses in `group` (a key typing the keysym at its first level
  // preferred); 0 when none.
  std::uint8_t keycode_for_vk(std::uint16_t vk, std::uint32_t group) const;
  // Every key that counts as the virtual key in `group` (all its keysyms, any level).
  std::vector<std::uint8_t> keycodes_for_vk(std::uint16_t vk, std::uint32_t group) const;

  std::uint8_t level3_keycode() const { return level3_keycode_; }
  xkb_keymap* keymap() const { return keymap_; }
  std::vector<std::uint8_t> spare_keycodes() const;
  // The symbol at the first level of the first group of `keycode` (0 when none).
  std::uint32_t first_keysym(std::uint8_t keycode) const;

 private:
  std::vector<std::uint8_t> keycodes_of_keysym(std::uint32_t keysym, std::uint32_t group,
                                               bool first_level_only) const;
  std::uint8_t keycode_of_name(std::string_view name) const;

  // Where each keysym sits, in keycode order; built once, so that a lookup scans no keymap.
  struct Place {
    std::uint8_t keycode;
    std::uint32_t layout;
    std::uint32_t level;
  };
  const std::vector<Place>* places_of(std::uint32_t keysym) const;

  xkb_keymap* keymap_;
  std::unordered_map<std::uint32_t, std::vector<Place>> places_;
  std::uint32_t shift_mask_ = 0;
  std::uint32_t level3_mask_ = 0;
  std::uint8_t level3_keycode_ = 0;
};

}  // namespace input
