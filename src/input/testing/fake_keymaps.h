// Two small keyboard layouts for tests, with X keycodes of a pc105 keyboard: a US layout and a
// French (AZERTY) one, each holding the keys the tests type, the modifiers and AltGr.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "input/keyboard_layout.h"

namespace input {

struct FakeKeymap {
  std::map<char32_t, LayoutKey> characters;
  std::map<std::uint16_t, std::uint8_t> virtual_keys;
  std::uint8_t level3 = 0;

  static FakeKeymap us();
  static FakeKeymap french();
};

// Keycodes the tests name.
namespace keycode {
inline constexpr std::uint8_t kShiftL = 50;
inline constexpr std::uint8_t kShiftR = 62;
inline constexpr std::uint8_t kControlL = 37;
inline constexpr std::uint8_t kControlR = 105;
inline constexpr std::uint8_t kAltL = 64;
inline constexpr std::uint8_t kRightAlt = 108;
inline constexpr std::uint8_t kLevel3 = 92;
}  // namespace keycode

}  // namespace input
