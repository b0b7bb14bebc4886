#include "capture/xgetimage_capturer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstring>

#include "capture/xrandr_displays.h"
#include "platform/clock.h"

namespace capture {
namespace {

// The 8-bit value of one colour channel of a pixel, from the image's mask for it.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

std::vector<std::uint8_t> to_bgra(XImage& image) {
  const auto width = static_cast<std::size_t>(image.width);
  const auto height = static_cast<std::size_t>(image.height);
  std::vector<std::uint8_t> out(width * height * 4);
  if (image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
      image.green_mask == 0xff00 && image.blue_mask == 0xff) {
    for (std::size_t y = 0; y < height; ++y) {
      std::memcpy(out.data() + y * width * 4, image.data + y * image.bytes_per_line, width * 4);
    }
    return out;
  }
  std::uint8_t* to = out.data();
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x, to += 4) {
      const unsigned long pixel = XGetPixel(&image, x, y);
      to[0] = channel(pixel, image.blue_mask);
      to[1] = channel(pixel, image.green_mask);
      to[2] = channel(pixel, image.red_mask);
      to[3] = 255;
    }
  }
  return out;
}

}  // namespace

Result<CapturedFrame> XGetImageCapturer::capture(std::uint32_t display_id) {
  auto lock = x_.lock();
  auto opened = x_.display();
  if (!opened) return fail("GDI: GetDC(NULL) a échoué");
  Display* d = *opened;
  const auto target = display_to_copy(list_monitors(d), display_id);
  if (!target || target->rect.width < 1 || target->rect.height < 1) {
    return fail("GDI: dimensions d'écran invalides");
  }
  const Rect& r = target->rect;
  const int screen = static_cast<int>(target->screen);
  for (int read = 1;; ++read) {
    const ExclusionLook excluded = composer_.look(screen, r.x, r.y, static_cast<int>(r.width),
                                                  static_cast<int>(r.height));
    XImage* image = XGetImage(d, RootWindow(d, screen), r.x, r.y, r.width, r.height, AllPlanes,
                              ZPixmap);
    if (image == nullptr) {
      if (auto error = x_.sync_errors()) return fail("GDI: BitBlt a échoué: " + *error);
      return fail("GDI: GetDIBits a échoué (0 ligne lue)");
    }
    CapturedFrame frame;
    frame.data = std::make_shared<VectorPixels>(to_bgra(*image));
    XDestroyImage(image);
    frame.timestamp = now_ms();
    frame.width = r.width;
    frame.height = r.height;
    frame.origin_x = r.x;
    frame.origin_y = r.y;
    frame.screen = screen;
    if (composer_.compose(frame, excluded.generation)) return frame;
    // The exclusion set changed while the screen was read: read again, at most a few times.
    if (read == kExclusionReads) return fail("GDI: BitBlt a échoué: fenêtres exclues changeantes");
  }
}

}  // namespace capture
