// The arrow drawn into desktop frames: X images hold no cursor, so this is the only one the
// technician sees. Each mask cell covers 2 × 2 pixels ('O' black, '#' white, blank transparent;
// the alpha byte is left alone); the hot spot is the top-left cell; pixels outside the frame are
// clipped, never wrapped.
//
// The arrow is drawn into the frame in place and taken out again after the encode, so a frame
// kept for later calls never carries it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace capture {

inline constexpr std::array<std::string_view, 17> kCursorMask = {
    "O",          "OO",         "O#O",       "O##O",      "O###O",    "O####O",
    "O#####O",    "O######O",   "O#######O", "O########O", "O#####OOOOO", "O##O##O",
    "O#O O##O",   "OO  O##O",   "O    O##O", "     O##O", "      OO",
};

// What the arrow covered, to put back.
class CursorPatch {
 public:
  void restore(std::span<std::uint8_t> pixels) const;

 private:
  friend CursorPatch draw_cursor(std::span<std::uint8_t>, std::uint32_t, std::uint32_t,
                                 std::int64_t, std::int64_t);
  struct Saved {
    std::size_t offset;
    std::array<std::uint8_t, 3> bgr;
  };
  std::vector<Saved> saved_;
};

// Draws the arrow with its hot spot at frame pixel (x, y) (either may lie outside the frame).
CursorPatch draw_cursor(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                        std::int64_t x, std::int64_t y);

}  // namespace capture
