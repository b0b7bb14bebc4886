// Windows virtual-key codes that the input code names; the technicians' pages send these codes.
#pragma once

#include <cstdint>

namespace input::vk {

inline constexpr std::uint16_t kLButton = 0x01;
inline constexpr std::uint16_t kRButton = 0x02;
inline constexpr std::uint16_t kMButton = 0x04;
inline constexpr std::uint16_t kXButton1 = 0x05;
inline constexpr std::uint16_t kXButton2 = 0x06;
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kMenu = 0x12;
inline constexpr std::uint16_t kCapital = 0x14;
inline constexpr std::uint16_t kLShift = 0xA0;
inline constexpr std::uint16_t kRShift = 0xA1;
inline constexpr std::uint16_t kLControl = 0xA2;
inline constexpr std::uint16_t kRControl = 0xA3;
inline constexpr std::uint16_t kLMenu = 0xA4;
inline constexpr std::uint16_t kRMenu = 0xA5;

}  // namespace input::vk
