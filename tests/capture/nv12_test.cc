#include "capture/nv12.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace capture {
namespace {

struct Colour {
  std::string_view name;
  std::uint8_t b, g, r;
  std::uint8_t y, u, v;
};

TEST(BgraToNv12, ColourVectors) {
  const Colour kCases[] = {
      {"white", 255, 255, 255, 255, 128, 128},
      {"black", 0, 0, 0, 0, 128, 128},
      {"blue, U clamped from 255.5", 255, 0, 0, 29, 255, 107},
      {"red, V clamped from 255.5", 0, 0, 255, 76, 84, 255},
      {"green", 0, 255, 0, 149, 43, 21},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bgra;
    for (int i = 0; i < 4; ++i) bgra.insert(bgra.end(), {c.b, c.g, c.r, 0x00});
    const auto nv12 = bgra_to_nv12(bgra, 2, 2);
    EXPECT_EQ(nv12, (std::vector<std::uint8_t>{c.y, c.y, c.y, c.y, c.u, c.v}));
  }
}

// Chroma comes from each block's top-left pixel alone, pairs sit at block row × width, and bytes
// past width × height × 4 are not read.
TEST(BgraToNv12, BlockLayoutWithoutAveraging) {
  constexpr std::array<std::uint8_t, 4> kWhite{255, 255, 255, 0}, kRed{0, 0, 255, 0},
      kBlue{255, 0, 0, 0}, kGreen{0, 255, 0, 0};
  // 4 × 4: blocks (0,0) red, (0,1) blue, (1,0) green, (1,1) white; the other three pixels of
  // every block are white.
  std::vector<std::uint8_t> bgra;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      const auto& px = (row % 2 || col % 2)            ? kWhite
                       : row == 0 && col == 0         ? kRed
                       : row == 0                     ? kBlue
                       : col == 0                     ? kGreen
                                                      : kWhite;
      bgra.insert(bgra.end(), px.begin(), px.end());
    }
  }
  bgra.insert(bgra.end(), {1, 2, 3, 4});
  const auto nv12 = bgra_to_nv12(bgra, 4, 4);
  ASSERT_EQ(nv12.size(), 24u);
  EXPECT_EQ(nv12[0], 76);
  EXPECT_EQ(nv12[1], 255);
  EXPECT_EQ(nv12[2], 29);
  EXPECT_EQ(nv12[8], 149);
  EXPECT_EQ(std::vector<std::uint8_t>(nv12.begin() + 16, nv12.end()),
            (std::vector<std::uint8_t>{84, 255, 255, 107, 43, 21, 128, 128}));
}

void check_formula_every_pixel(std::uint32_t height, unsigned bands) {
  constexpr std::uint32_t kW = 50;
  const std::uint32_t kH = height;
  std::vector<std::uint8_t> bgra(kW * kH * 4);
  std::uint32_t seed = 1;
  for (auto& byte : bgra) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  const auto clamp = [](float v) {
    return static_cast<std::uint8_t>(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
  };
  const auto nv12 = bgra_to_nv12(bgra, kW, kH, bands);
  for (std::uint32_t row = 0; row < kH; ++row) {
    for (std::uint32_t col = 0; col < kW; ++col) {
      const std::uint8_t* px = &bgra[(row * kW + col) * 4];
      const float b = px[0], g = px[1], r = px[2];
      ASSERT_EQ(nv12[row * kW + col], clamp((0.587f * g + 0.299f * r) + 0.114f * b))
          << row << "," << col;
      if (row % 2 == 0 && row + 1 < kH && col % 2 == 0) {
        const std::size_t pair = kW * kH + row / 2 * kW + col;
        ASSERT_EQ(nv12[pair], clamp(((-0.169f * r + 128.0f) - 0.331f * g) + 0.5f * b))
            << row << "," << col;
        ASSERT_EQ(nv12[pair + 1], clamp(((0.5f * r + 128.0f) - 0.419f * g) - 0.081f * b))
            << row << "," << col;
      }
    }
  }
}

// Rows run sixteen pixels at a time where the machine allows, the rest one by one, in one band or
// several: every pixel of a row whose width is no multiple of sixteen, over the whole range of
// each channel, gets the figures of the formula to the bit, whatever the bands and the height.
TEST(BgraToNv12, WideRowsMatchTheFormulaEveryPixelInAnyBands) {
  for (const auto& [height, bands] :
       {std::pair{6u, 1u}, {6u, 2u}, {6u, 3u}, {6u, 9u}, {7u, 2u}, {1u, 4u}}) {
    SCOPED_TRACE(testing::Message() << "height " << height << ", " << bands << " bands");
    check_formula_every_pixel(height, bands);
  }
}

}  // namespace
}  // namespace capture
