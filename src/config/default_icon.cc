#include "config/default_icon.h"

namespace config {
namespace {

constexpr bool in_rounded_square(int x, int y) {
  // Corners cut on a radius of 3 pixels.
  constexpr int r = 3;
  const int cx = x < r ? r - x : (x > kIconSide - 1 - r ? x - (kIconSide - 1 - r) : 0);
  const int cy = y < r ? r - y : (y > kIconSide - 1 - r ? y - (kIconSide - 1 - r) : 0);
  return cx * cx + cy * cy <= r * r;
}

constexpr bool in_glyph(int x, int y) {
  // A light "V": two strokes meeting at the bottom centre.
  if (y < 4 || y > 11) return false;
  const int left = 4 + (y - 4) / 2;
  const int right = 11 - (y - 4) / 2;
  return x == left || x == right;
}

constexpr IconPixels make_icon() {
  IconPixels px{};
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      const int i = (y * kIconSide + x) * 4;
      if (!in_rounded_square(x, y)) continue;  // transparent
      const bool glyph = in_glyph(x, y);
      px[i + 0] = glyph ? 0xFF : 0xF2;
      px[i + 1] = glyph ? 0xF4 : 0x7A;
      px[i + 2] = glyph ? 0xE8 : 0x1C;
      px[i + 3] = 0xFF;
    }
  }
  return px;
}

constexpr IconPixels kIcon = make_icon();

}  // namespace

const IconPixels& default_window_icon() { return kIcon; }

}  // namespace config
