// The screen capture as start-up hands it to the capture commands, a managed state: the capture
// core and the owner of everything it reads (in the program the X display's connection, monitor
// list and capturers; in tests a fake screen), kept alive together. The commands reach it from
// their invocation.
//
// Thread: any; the capture core and the secure-frame slot serialise their own calls.
#pragma once

#include <memory>

#include "capture/screen_capture.h"
#include "capture/secure_frame_slot.h"
#include "framework/invocation.h"

namespace capture {

// Owns a capture core, its sources, its clock and the secure-frame slot it reads.
class ScreenCaptureOwner {
 public:
  virtual ~ScreenCaptureOwner() = default;
  virtual ScreenCapture& capture() = 0;
  // Where the supervisor's secure-desktop frames are put for the capture.
  virtual SecureFrameSlot& secure_frames() = 0;
};

class ScreenService {
 public:
  explicit ScreenService(std::unique_ptr<ScreenCaptureOwner> owner) : owner_(std::move(owner)) {}

  ScreenCapture& capture() const { return owner_->capture(); }
  SecureFrameSlot& secure_frames() const { return owner_->secure_frames(); }

 private:
  std::unique_ptr<ScreenCaptureOwner> owner_;
};

// The capture of the invocation's application; null, with the call answered, when start-up
// managed none.
ScreenCapture* screen_capture(framework::Invocation& inv);

}  // namespace capture
