#include "capture/x11/x11_screen.h"

#include "capture/x11/xgetimage_capturer.h"
#include "capture/x11/xquery_pointer_source.h"
#include "capture/x11/xrandr_displays.h"
#include "capture/x11/xshm_capturer.h"
#include "platform/x11_display.h"

namespace capture {
namespace {

class X11Screen final : public ScreenCaptureOwner {
 public:
  X11Screen(std::shared_ptr<CapturedArea> area, const CaptureExclusion& exclusion,
            std::string display_name)
      : area_(std::move(area)),
        connection_(std::move(display_name)),
        shm_(connection_, exclusion),
        fallback_(connection_, exclusion) {}

  ScreenCapture& capture() override { return capture_; }
  SecureFrameSlot& secure_frames() override { return slot_; }

 private:
  // Destroyed from the bottom up: the capture core first (it lets go of the kept frames, which
  // may be shared-memory images), then the capturers and the monitor list, which give back what
  // they hold on the server, and the connection they all used last.
  std::shared_ptr<CapturedArea> area_;
  X11Display connection_;
  XRandrDisplays displays_{connection_};
  XShmCapturer shm_;
  XGetImageCapturer fallback_;
  XQueryPointerSource pointer_{connection_};
  SteadyClock clock_;
  SecureFrameSlot slot_;
  ScreenCapture capture_{{shm_, fallback_, pointer_, displays_}, slot_, clock_, *area_};
};

}  // namespace

std::unique_ptr<ScreenCaptureOwner> open_x11_screen(std::shared_ptr<CapturedArea> area,
                                                    CaptureExclusion exclusion,
                                                    std::string display_name) {
  return std::make_unique<X11Screen>(std::move(area), exclusion, std::move(display_name));
}

}  // namespace capture
