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
  explicit XGetImageCapturer(X11Display& x) : x_(x) {}
  Result<CapturedFrame> capture(std::uint32_t display_id) override;

 private:
  X11Display& x_;
  ExclusionComposer composer_{x_};
};

}  // namespace capture
