#include "capture/x11/xgetimage_capturer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>


#include "capture/x11/ximage_format.h"
#include "capture/x11/xrandr_displays.h"
#include "platform/clock.h"

namespace capture {
namespace {

std::vector<std::uint8_t> to_bgra(const XImage& image) {
  const auto width = static_cast<std::size_t>(image.width);
  std::vector<std::uint8_t> out(width * static_cast<std::size_t>(image.height) * 4);
  const PixelFormat format = pixel_format(image);
  for (int y = 0; y < image.height; ++y) {
    convert_row(format,
                reinterpret_cast<const std::uint8_t*>(image.data) +
                    static_cast<std::ptrdiff_t>(y) * image.bytes_per_line,
                image.width, out.data() + static_cast<std::size_t>(y) * width * 4);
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
