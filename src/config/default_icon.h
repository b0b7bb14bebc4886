// The default window icon: 16 × 16 RGBA, rows top to bottom, an opaque orange rounded square
// with a light glyph; the four corner pixels are fully transparent.
#pragma once

#include <array>
#include <cstdint>

namespace config {

inline constexpr int kIconSide = 16;
using IconPixels = std::array<std::uint8_t, kIconSide * kIconSide * 4>;

const IconPixels& default_window_icon();

}  // namespace config
