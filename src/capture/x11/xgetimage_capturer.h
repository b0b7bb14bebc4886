// The fallback frame: a plain XGetImage copy of the requested display's rectangle (the primary's
// when the id is unknown), with the display's origin, converted to BGRA whatever the server's
// pixel layout. Slower than shared memory, but needs nothing of the server beyond the core
// protocol.
//
// Thread: any (takes the connection's lock).
#pragma once

#include "capture/screen_sources.h"
#include "capture/x11/exclusion_composer.h"
#include "platform/x11_display.h"

namespace capture {

class XGetImageCapturer final : public FallbackCapture {
 public:
  XGetImageCapturer(X11Display& x, CaptureExclusion exclusion)
      : x_(x), composer_(x, std::move(exclusion)) {}
  Result<CapturedFrame> capture(std::uint32_t display_id) override;

 private:
  X11Display& x_;
  ExclusionComposer composer_;
};

}  // namespace capture
