#include "capture/software_cursor.h"

#include <algorithm>

namespace capture {

void CursorPatch::restore(std::span<std::uint8_t> pixels) const {
  for (const Saved& s : saved_) {
    std::copy(s.bgr.begin(), s.bgr.end(), pixels.begin() + static_cast<long>(s.offset));
  }
}

CursorPatch draw_cursor(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                        std::int64_t x, std::int64_t y) {
  CursorPatch patch;
  patch.saved_.reserve(22 * 34);
  for (std::size_t row = 0; row < kCursorMask.size(); ++row) {
    const std::string_view cells = kCursorMask[row];
    for (std::size_t col = 0; col < cells.size(); ++col) {
      const char cell = cells[col];
      if (cell != 'O' && cell != '#') continue;
      const std::uint8_t value = cell == '#' ? 255 : 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const std::int64_t px = x + 2 * static_cast<std::int64_t>(col) + dx;
          const std::int64_t py = y + 2 * static_cast<std::int64_t>(row) + dy;
          if (px < 0 || py < 0 || px >= width || py >= height) continue;
          const std::uint64_t offset =
              (static_cast<std::uint64_t>(px) + static_cast<std::uint64_t>(py) * width) * 4;
          if (offset + 3 >= pixels.size()) continue;
          CursorPatch::Saved saved{offset, {pixels[offset], pixels[offset + 1], pixels[offset + 2]}};
          patch.saved_.push_back(saved);
          std::fill_n(pixels.begin() + static_cast<long>(offset), 3, value);
        }
      }
    }
  }
  return patch;
}

}  // namespace capture
