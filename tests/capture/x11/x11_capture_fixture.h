// The program's capture over an X server of the test's own, as the X tests use it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "capture/screen_capture.h"
#include "capture/secure_frame_slot.h"
#include "capture/x11/xgetimage_capturer.h"
#include "capture/x11/xquery_pointer_source.h"
#include "capture/x11/xrandr_displays.h"
#include "capture/x11/xshm_capturer.h"
#include "capture/jpeg_test_support.h"

namespace capture {

struct X11Capture {
  // `exclusion`: the windows its frames leave out, shared with the overlays' states of a test.
  explicit X11Capture(const std::string& display, CaptureExclusion exclusion = {})
      : connection(display), exclusion(std::move(exclusion)) {}
  X11Display connection;
  CaptureExclusion exclusion;
  XRandrDisplays displays{connection};
  XShmCapturer shm{connection, exclusion};
  XGetImageCapturer fallback{connection, exclusion};
  XQueryPointerSource pointer{connection};
  SteadyClock clock;
  SecureFrameSlot slot;
  // Shared with the overlays' states of a test that draws on what this capture shows.
  std::shared_ptr<CapturedArea> area = std::make_shared<CapturedArea>();
  ScreenCapture capture{{shm, fallback, pointer, displays}, slot, clock, *area};

  DecodedImage frame(std::uint32_t display_id = 0) {
    auto jpeg = capture.capture_jpeg_frame(display_id, 95, 1);
    if (!jpeg) throw std::runtime_error(jpeg.error().text);
    return decode_jpeg(jpeg->jpeg);
  }
};

}  // namespace capture
