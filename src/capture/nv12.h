// BGRA to NV12 for the H.264 encoder: BT.601 full-range coefficients without the luma offset of
// 16, single-precision arithmetic, results clamped and truncated; chroma taken from the top-left
// pixel of each 2 × 2 block (no averaging). The exact figures are the pages' contract, which is
// why no library conversion is used (those round, offset luma or average chroma).
//
// Thread: any (pure function; the helper threads of a call end before it returns).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace capture {

// `bgra` holds at least width × height × 4 bytes (blue, green, red, alpha; rows top to bottom,
// stride width × 4; bytes beyond are ignored). The result is width × (height + height / 2) bytes:
// the luma plane, then one U, V pair per 2 × 2 block, both planes of stride width. With `bands`
// above 1 the rows are cut into that many bands, all but the first converted by threads of their
// own at the same time as the first (same result).
std::vector<std::uint8_t> bgra_to_nv12(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                       std::uint32_t height, unsigned bands = 1);

}  // namespace capture
