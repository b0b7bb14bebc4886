#include "capture/pixel_format.h"

#include <bit>
#include <cstring>

namespace capture {

bool is_bgrx(const PixelFormat& format) {
  return format.bits_per_pixel == 32 && !format.msb_first && format.red_mask == 0xff0000 &&
         format.green_mask == 0xff00 && format.blue_mask == 0xff;
}

std::uint32_t read_pixel(const PixelFormat& format, const std::uint8_t* row, int x) {
  const int bytes = format.bits_per_pixel / 8;
  if (format.bits_per_pixel % 8 != 0 || bytes < 1 || bytes > 4) return 0;
  const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * bytes;
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const std::uint8_t byte = format.msb_first ? p[i] : p[bytes - 1 - i];
    value = value << 8 | byte;
  }
  return value;
}

std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

void convert_row(const PixelFormat& format, const std::uint8_t* row, int width, std::uint8_t* to) {
  if (is_bgrx(format)) {
    // Already blue, green, red: copied a word at a time, made opaque.
    for (int x = 0; x < width; ++x, row += 4, to += 4) {
      std::uint32_t p;
      std::memcpy(&p, row, 4);
      p |= 0xff000000u;
      std::memcpy(to, &p, 4);
    }
    return;
  }
  for (int x = 0; x < width; ++x, to += 4) {
    const std::uint32_t p = read_pixel(format, row, x);
    to[0] = channel(p, format.blue_mask);
    to[1] = channel(p, format.green_mask);
    to[2] = channel(p, format.red_mask);
    to[3] = 255;
  }
}

void blend_row(const PixelFormat& format, const std::uint8_t* row, int width, std::uint8_t* to) {
  for (int x = 0; x < width; ++x, to += 4) {
    const std::uint32_t p = read_pixel(format, row, x);
    // Premultiplied: the colour is already scaled by its alpha.
    const unsigned a = (p >> 24) & 0xff;
    to[0] = static_cast<std::uint8_t>(channel(p, format.blue_mask) + to[0] * (255 - a) / 255);
    to[1] = static_cast<std::uint8_t>(channel(p, format.green_mask) + to[1] * (255 - a) / 255);
    to[2] = static_cast<std::uint8_t>(channel(p, format.red_mask) + to[2] * (255 - a) / 255);
  }
}

}  // namespace capture
