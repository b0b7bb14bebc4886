// The clipboard's image conversions. The program owns images as 24-bit device-independent bitmaps
// (the 40-byte information header and the rows, as a .bmp file without its 14-byte file header)
// and hands them to pages as PNG.
//
// Thread: any (pure functions); the worker runs them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace input {

// The largest image decoded, in bytes of RGBA pixels (8192 × 8192): a small file may claim a
// size that would take all memory (a 1-bit bitmap grows 32 times, a PNG far more).
inline constexpr std::uint64_t kMaxDecodedImageBytes = 268'435'456;

// 8-bit RGBA pixels, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The pixel-data offset a 14-byte file header gives to `dib` (at least 40 bytes).
std::uint32_t dib_pixel_offset(std::string_view dib);

// Decodes a whole .bmp file; every offset, count and size is checked against `file`, and the
// image against kMaxDecodedImageBytes ("image too large").
Result<RgbaImage> decode_bmp(std::string_view file);

// A DIB block to PNG: "décodage DIB→image: {}" or "encodage PNG: {}".
Result<std::string> dib_to_png(std::string_view dib);

// PNG bytes to pixels: "décodage PNG: {}" ("décodage PNG: image too large" past
// kMaxDecodedImageBytes).
Result<RgbaImage> decode_png(std::string_view png);

// Pixels to PNG: "encodage PNG: {}".
Result<std::string> encode_png(const RgbaImage& image);

// Pixels to a 24-bit bottom-up DIB, alpha dropped: "encodage BMP: {}".
Result<std::string> png_to_dib(const RgbaImage& image);

// A DIB block as a .bmp file (its 14-byte header in front).
std::string dib_to_bmp_file(std::string_view dib);

}  // namespace input
