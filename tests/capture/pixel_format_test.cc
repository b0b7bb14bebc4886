#include "capture/pixel_format.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr PixelFormat kBgrx{32, false, 0xff0000, 0xff00, 0xff};
constexpr PixelFormat kRgb565{16, false, 0xf800, 0x07e0, 0x001f};

TEST(PixelFormat, ConvertsEveryLayoutToOpaqueBgra) {
  struct Case {
    std::string_view name;
    PixelFormat format;
    Bytes row;
    Bytes want;  // BGRA
  };
  const Case kCases[] = {
      {"32-bit, least significant byte first", kBgrx,
       {0x10, 0x20, 0x30, 0x00, 0x01, 0x02, 0x03, 0x7f},
       {0x10, 0x20, 0x30, 255, 0x01, 0x02, 0x03, 255}},
      {"32-bit, most significant byte first", {32, true, 0xff0000, 0xff00, 0xff},
       {0x00, 0x30, 0x20, 0x10}, {0x10, 0x20, 0x30, 255}},
      {"32-bit, BGR masks", {32, false, 0xff, 0xff00, 0xff0000},
       {0x30, 0x20, 0x10, 0x00}, {0x10, 0x20, 0x30, 255}},
      {"24-bit, least significant byte first", {24, false, 0xff0000, 0xff00, 0xff},
       {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, {0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 255}},
      {"24-bit, most significant byte first", {24, true, 0xff0000, 0xff00, 0xff},
       {0x30, 0x20, 0x10}, {0x10, 0x20, 0x30, 255}},
      {"24-bit, BGR masks", {24, false, 0xff, 0xff00, 0xff0000},
       {0x30, 0x20, 0x10}, {0x10, 0x20, 0x30, 255}},
      // Full channels reach 255, not 248 or 252; a middle value scales by 255 / its maximum.
      {"16-bit 565: red, green, blue, middle grey", kRgb565,
       {0x00, 0xf8, 0xe0, 0x07, 0x1f, 0x00, 0x10, 0x84},
       {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 131, 129, 131, 255}},
      {"16-bit 565, most significant byte first", {16, true, 0xf800, 0x07e0, 0x001f},
       {0xf8, 0x00}, {0, 0, 255, 255}},
      {"8-bit without colour masks (a colour map) reads black", {8, false, 0, 0, 0},
       {0x2a}, {0, 0, 0, 255}},
      {"a size that is no whole byte reads black", {12, false, 0xf00, 0xf0, 0xf},
       {0xff, 0xff}, {0, 0, 0, 255}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.want.size(), 0xee);
    convert_row(c.format, c.row.data(), static_cast<int>(c.want.size() / 4), out.data());
    EXPECT_EQ(out, c.want);
  }
}

TEST(PixelFormat, BlendsPremultipliedArgbOverTheFrame) {
  struct Case {
    std::string_view name;
    Bytes row;  // 32-bit ARGB, least significant byte first
    Bytes want;
  };
  const Bytes kUnder{100, 100, 100, 255};
  const Case kCases[] = {
      {"transparent leaves the frame", {0, 0, 0, 0}, kUnder},
      {"opaque replaces it", {0x10, 0x20, 0x30, 0xff}, {0x10, 0x20, 0x30, 255}},
      // 100 * 127 / 255 = 49 of the frame shows through.
      {"half", {0x10, 0x20, 0x40, 0x80}, {0x10 + 49, 0x20 + 49, 0x40 + 49, 255}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes out = kUnder;
    blend_row(kBgrx, c.row.data(), 1, out.data());
    EXPECT_EQ(out, c.want);
  }
}

TEST(PixelFormat, OnlyTheFramesOwnLayoutIsTakenAsIs) {
  EXPECT_TRUE(is_bgrx(kBgrx));
  EXPECT_FALSE(is_bgrx({32, true, 0xff0000, 0xff00, 0xff}));
  EXPECT_FALSE(is_bgrx({32, false, 0xff, 0xff00, 0xff0000}));
  EXPECT_FALSE(is_bgrx({24, false, 0xff0000, 0xff00, 0xff}));
  EXPECT_FALSE(is_bgrx(kRgb565));
}

}  // namespace
}  // namespace capture
