// Reduction of a frame by a whole factor: point sampling of the top-left pixel of each
// factor × factor block, no averaging, so it costs one copy per output pixel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace capture {

struct ScaledFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Output sides are the source sides divided by `factor` (at least 2), each at least 1. A source
// pixel that lies beyond `source` gives four zero bytes.
ScaledFrame downscale_frame(std::span<const std::uint8_t> source, std::uint32_t width,
                            std::uint32_t height, std::uint32_t factor);

}  // namespace capture
