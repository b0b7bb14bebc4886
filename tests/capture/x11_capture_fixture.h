// The program's capture over an X server of the test's own, as the X tests use it.
#pragma once

#include <stdexcept>
#include <string>

#include "capture/screen_capture.h"
#include "capture/secure_frame_slot.h"
#include "capture/xgetimage_capturer.h"
#include "capture/xquery_pointer_source.h"
#include "capture/xrandr_displays.h"
#include "capture/xshm_capturer.h"
#include "jpeg_test_support.h"

namespace capture {

struct X11Capture {
  explicit X11Capture(const std::string& display) : connection(display) {}
  X11Connection connection;
  XRandrDisplays displays{connection};
  XShmCapturer duplication{connection};
  XGetImageCapturer fallback{connection};
  XQueryPointerSource pointer{connection};
  SteadyClock clock;
  SecureFrameSlot slot;
  ScreenCapture capture{{duplication, fallback, pointer, displays}, slot, clock};

  DecodedImage frame(std::uint32_t display_id = 0) {
    auto jpeg = capture.capture_jpeg_frame(display_id, 95, 1);
    if (!jpeg) throw std::runtime_error(jpeg.error().text);
    return decode_jpeg(jpeg->jpeg);
  }
};

}  // namespace capture
