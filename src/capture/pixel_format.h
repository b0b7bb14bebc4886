// The pixel layouts a window system hands out (an X image in ZPixmap format: 8, 16, 24 or 32
// bits a pixel, either byte order, any colour masks) and their one conversion to the frames'
// BGRA. Pure functions, for the XGetImage fallback, the shared-memory capturer and the
// composition of excluded windows alike.
//
// Thread: any.
#pragma once

#include <cstdint>

namespace capture {

struct PixelFormat {
  int bits_per_pixel = 32;  // 8, 16, 24 or 32; any other size reads as black
  bool msb_first = false;   // the most significant byte of a pixel comes first
  std::uint32_t red_mask = 0;
  std::uint32_t green_mask = 0;
  std::uint32_t blue_mask = 0;
};

// 32 bits, least significant byte first, blue in the lowest byte: the frames' own layout.
bool is_bgrx(const PixelFormat& format);

// The value of pixel `x` of a row.
std::uint32_t read_pixel(const PixelFormat& format, const std::uint8_t* row, int x);

// The 8-bit value of the colour channel of `pixel` that `mask` selects (0 without a mask).
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask);

// Writes `width` pixels of `row` as opaque BGRA at `to`.
void convert_row(const PixelFormat& format, const std::uint8_t* row, int width, std::uint8_t* to);

// Lays `width` pixels of premultiplied ARGB (alpha in the top byte of the pixel value, as a
// 32-bit visual with alpha keeps it) over the BGRA at `to`.
void blend_row(const PixelFormat& format, const std::uint8_t* row, int width, std::uint8_t* to);

}  // namespace capture
