#include "capture/x11/ximage_format.h"

#include <X11/Xlib.h>

namespace capture {

PixelFormat pixel_format(const XImage& image) {
  return {image.bits_per_pixel, image.byte_order == MSBFirst,
          static_cast<std::uint32_t>(image.red_mask), static_cast<std::uint32_t>(image.green_mask),
          static_cast<std::uint32_t>(image.blue_mask)};
}

}  // namespace capture
