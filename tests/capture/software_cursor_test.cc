#include "capture/software_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace capture {
namespace {

// The frame as rows of text: '.' untouched, 'O' black, '#' white.
std::vector<std::string> picture(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                 std::uint32_t height) {
  std::vector<std::string> rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::string row;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = &pixels[(y * width + x) * 4];
      row += p[0] == 255 && p[1] == 255 && p[2] == 255 ? '#' : p[0] == 0 ? 'O' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(SoftwareCursor, DrawsTwoByTwoCellsClippedAndTakesThemOutAgain) {
  struct Case {
    std::string_view name;
    std::uint32_t width, height;
    std::int64_t x, y;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"top rows at the hot spot", 8, 6, 1, 0,
       {".OO.....", ".OO.....", ".OOOO...", ".OOOO...", ".OO##OO.", ".OO##OO."}},
      {"clipped at the right edge, nothing wraps", 4, 6, 2, 0,
       {"..OO", "..OO", "..OO", "..OO", "..OO", "..OO"}},
      {"hot spot above and left of the frame", 4, 2, -2, -4,
       {"##OO", "##OO"}},
      {"entirely outside", 4, 2, 4, 0, {"....", "...."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> pixels(c.width * c.height * 4, 100);
    const auto original = pixels;
    const CursorPatch patch = draw_cursor(pixels, c.width, c.height, c.x, c.y);
    EXPECT_EQ(picture(pixels, c.width, c.height), c.want);
    for (std::size_t i = 3; i < pixels.size(); i += 4) ASSERT_EQ(pixels[i], 100) << "alpha kept";
    patch.restore(pixels);
    EXPECT_EQ(pixels, original);
  }
}

TEST(SoftwareCursor, TheArrowSpans22By34Pixels) {
  std::vector<std::uint8_t> pixels(40 * 40 * 4, 100);
  (void)draw_cursor(pixels, 40, 40, 0, 0);
  const auto rows = picture(pixels, 40, 40);
  std::size_t right = 0, bottom = 0;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const auto last = rows[y].find_last_not_of('.');
    if (last == std::string::npos) continue;
    right = std::max(right, last + 1);
    bottom = y + 1;
  }
  EXPECT_EQ(right, 22u);
  EXPECT_EQ(bottom, 34u);
}

TEST(SoftwareCursor, AShortBufferIsNeverWrittenPast) {
  std::vector<std::uint8_t> pixels(4 * 4 * 4 - 5, 100);  // the last pixel is incomplete
  (void)draw_cursor(pixels, 4, 4, 2, 2);
  EXPECT_EQ(pixels.back(), 100);
}

}  // namespace
}  // namespace capture
