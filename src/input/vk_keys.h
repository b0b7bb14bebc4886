// Which X key a Windows virtual key presses: letters by their keysym (the key that types "a" in
// the active layout), digits, punctuation ("OEM" keys) and the right Alt key by their position
// on a US keyboard (the XKB key name), every other key by its keysyms, the first the keymap holds
// winning.
//
// Thread: any (a constant table).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace input {

struct VkKey {
  std::array<std::uint32_t, 2> keysyms{};  // 0 ends the list
  std::string_view key_name;               // an XKB key name ("AE01"), or empty
  bool operator==(const VkKey&) const = default;
};

std::optional<VkKey> vk_key(std::uint16_t vk);

// The pointer button of a mouse virtual key (1 left, 2 middle, 3 right, 8 and 9 the side
// buttons), or nothing for a keyboard key.
std::optional<unsigned> vk_pointer_button(std::uint16_t vk);

}  // namespace input
