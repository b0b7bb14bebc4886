// JPEG encoding of frames with TurboJPEG: pixels read as blue, green, red and an unused byte,
// 4:2:0 chroma subsampling, quality clamped to 1..100. The encoder keeps its output buffer and
// its library handle between frames.
//
// Thread: one caller at a time (the capture holds its lock around it).
#pragma once

#include <cstdint>
#include <span>

#include "platform/result.h"

namespace capture {

// 0 encodes as 1, values above 100 as 100.
int clamp_jpeg_quality(std::uint8_t quality);

// The encoder's check of a pixel buffer, made before any pixel is read: both sides at least 1
// and `size` at least width × height × 4 (computed in 64 bits).
Result<void> check_pixel_buffer(std::size_t size, std::uint32_t width, std::uint32_t height);

class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // The JPEG file, valid until the next call; the check above, or the library's error text.
  Result<std::span<const std::uint8_t>> encode(std::span<const std::uint8_t> pixels,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint8_t quality);

 private:
  void* handle_ = nullptr;
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace capture
