#include "capture/x11_screen.h"

#include "capture/xgetimage_capturer.h"
#include "capture/xquery_pointer_source.h"
#include "capture/xrandr_displays.h"
#include "capture/xshm_capturer.h"

namespace capture {

ScreenCapture& screen_capture() {
  // Declared in the order of use: each outlives what is built after it.
  static X11Connection connection;
  static XRandrDisplays displays(connection);
  static XShmCapturer duplication(connection);
  static XGetImageCapturer fallback(connection);
  static XQueryPointerSource pointer(connection);
  static SteadyClock clock;
  static ScreenCapture capture({duplication, fallback, pointer, displays}, secure_frame_slot(),
                               clock);
  return capture;
}

}  // namespace capture
