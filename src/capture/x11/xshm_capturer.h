// Frames of one display through MIT-SHM: the X server writes the display's rectangle of its
// screen's root window straight into a shared-memory image (XShmGetImage), which the capture
// keeps and encodes without a copy. XDamage tells whether anything inside the rectangle changed
// since the last acquisition, so an unchanged screen answers at once; without XDamage every
// acquisition captures. A change of the screen's RandR monitors is "access lost".
//
// Two images are kept and handed out in turn: the capture may still hold the previous one.
//
// Thread: any (takes the connection's lock).
#pragma once

#include <memory>

#include "capture/screen_sources.h"
#include "capture/x11/exclusion_composer.h"
#include "platform/x11_display.h"

namespace capture {

class XShmCapturer final : public DesktopCapturer {
 public:
  XShmCapturer(X11Display& x, CaptureExclusion exclusion);
  ~XShmCapturer() override;

  Result<FrameSize> open(std::uint32_t display_id) override;
  bool is_open() override;
  Result<CapturedFrame> acquire() override;
  void close() override;

 private:
  struct State;
  X11Display& x_;
  std::unique_ptr<State> state_;
  ExclusionComposer composer_;
};

}  // namespace capture
