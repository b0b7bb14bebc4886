#include "capture/nv12.h"

#include <cstddef>

namespace capture {
namespace {

std::uint8_t to_byte(float v) {
  if (v < 0.0f) v = 0.0f;
  if (v > 255.0f) v = 255.0f;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

std::vector<std::uint8_t> bgra_to_nv12(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                       std::uint32_t height) {
  const std::size_t w = width;
  const std::size_t h = height;
  std::vector<std::uint8_t> out(w * (h + h / 2), 0);
  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* px = bgra.data() + row * w * 4;
    std::uint8_t* y = out.data() + row * w;
    for (std::size_t col = 0; col < w; ++col, px += 4) {
      const float b = px[0], g = px[1], r = px[2];
      y[col] = to_byte((0.587f * g + 0.299f * r) + 0.114f * b);
    }
  }
  std::uint8_t* uv = out.data() + w * h;
  for (std::size_t block_row = 0; block_row < h / 2; ++block_row) {
    for (std::size_t block_col = 0; block_col < w / 2; ++block_col) {
      const std::uint8_t* px = bgra.data() + (block_row * 2 * w + block_col * 2) * 4;
      const float b = px[0], g = px[1], r = px[2];
      std::uint8_t* pair = uv + block_row * w + 2 * block_col;
      pair[0] = to_byte(((-0.169f * r + 128.0f) - 0.331f * g) + 0.5f * b);
      pair[1] = to_byte(((0.5f * r + 128.0f) - 0.419f * g) - 0.081f * b);
    }
  }
  return out;
}

}  // namespace capture
