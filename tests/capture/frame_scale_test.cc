#include "capture/frame_scale.h"

#include <gtest/gtest.h>

namespace capture {
namespace {

// Pixel i of a w × h frame holds the bytes i, i, i, i.
std::vector<std::uint8_t> numbered(std::uint32_t count) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < count; ++i) out.insert(out.end(), 4, static_cast<std::uint8_t>(i));
  return out;
}

TEST(FrameScale, KeepsTheTopLeftPixelOfEachBlock) {
  struct Case {
    std::string_view name;
    std::uint32_t width, height, factor;
    std::size_t source_pixels;  // fewer than width × height: a short buffer
    std::uint32_t want_width, want_height;
    std::vector<std::uint8_t> want_firsts;  // the first byte of each output pixel
  };
  const Case kCases[] = {
      {"4 x 4 by 2", 4, 4, 2, 16, 2, 2, {0, 2, 8, 10}},
      {"5 x 3 by 2: the remainder dropped", 5, 3, 2, 15, 2, 1, {0, 2}},
      {"factor beyond both sides: one pixel", 3, 2, 10, 6, 1, 1, {0}},
      {"a pixel beyond a short buffer is zero", 4, 4, 2, 9, 2, 2, {0, 2, 8, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto source = numbered(static_cast<std::uint32_t>(c.source_pixels));
    const ScaledFrame out = downscale_frame(source, c.width, c.height, c.factor);
    EXPECT_EQ(out.width, c.want_width);
    EXPECT_EQ(out.height, c.want_height);
    ASSERT_EQ(out.pixels.size(), c.want_firsts.size() * 4);
    for (std::size_t i = 0; i < c.want_firsts.size(); ++i) {
      EXPECT_EQ(out.pixels[i * 4], c.want_firsts[i]) << "pixel " << i;
      EXPECT_EQ(out.pixels[i * 4 + 3], c.want_firsts[i]);
    }
  }
}

}  // namespace
}  // namespace capture
