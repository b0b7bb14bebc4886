// Screen frames as the capture passes them around: 4 bytes per pixel in the order blue, green,
// red, alpha (alpha unused), rows top to bottom without padding.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace capture {

// Pixels that somebody owns: a plain vector, or memory the X server writes into (a shared-memory
// image). A capturer may hand the same buffer out again once nobody else holds it.
class PixelBuffer {
 public:
  virtual ~PixelBuffer() = default;
  virtual std::span<std::uint8_t> bytes() = 0;
};

class VectorPixels final : public PixelBuffer {
 public:
  explicit VectorPixels(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::span<std::uint8_t> bytes() override { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// One uncompressed frame; no pixels means that no new image arrived.
struct CapturedFrame {
  std::shared_ptr<PixelBuffer> data;
  std::uint64_t timestamp = 0;  // wall-clock milliseconds
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Where the frame's top-left pixel lies in its screen's root coordinates, and which X screen
  // that is: the pointer is placed in the same coordinates.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  int screen = 0;
};

// A complete JPEG file, with the size of the frame before any reduction: the pages use that size
// for pointer mapping.
struct JpegFrame {
  std::vector<std::uint8_t> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

}  // namespace capture
