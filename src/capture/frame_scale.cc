#include "capture/frame_scale.h"

#include <algorithm>
#include <cstring>

namespace capture {

ScaledFrame downscale_frame(std::span<const std::uint8_t> source, std::uint32_t width,
                            std::uint32_t height, std::uint32_t factor) {
  ScaledFrame out;
  out.width = std::max<std::uint32_t>(1, width / factor);
  out.height = std::max<std::uint32_t>(1, height / factor);
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  std::uint8_t* to = out.pixels.data();
  for (std::uint64_t y = 0; y < out.height; ++y) {
    const std::uint64_t row = y * factor * width;
    for (std::uint64_t x = 0; x < out.width; ++x, to += 4) {
      const std::uint64_t offset = (row + x * factor) * 4;
      if (offset + 4 <= source.size()) std::memcpy(to, source.data() + offset, 4);
    }
  }
  return out;
}

}  // namespace capture
