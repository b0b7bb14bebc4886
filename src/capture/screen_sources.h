// What the capture core needs of the window system, behind small interfaces: the preferred frame
// source (XShmCapturer: shared-memory images of one display, told by XDamage whether anything
// changed), the fallback (XGetImageCapturer: plain images), the pointer (XQueryPointerSource) and
// the monitor list (XRandrDisplays). The fakes of testing/ stand in for all four in unit tests.
//
// Thread: any; each implementation serialises its own use of the window system.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/display_list.h"
#include "capture/frame.h"
#include "platform/result.h"

namespace capture {

inline constexpr std::string_view kNotInitialised = "DXGI capture not initialized";
inline constexpr std::string_view kAccessLost = "DXGI access lost, reinitialize capture";

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Frames of one display, each acquisition telling whether anything changed since the last.
class DesktopCapturer {
 public:
  virtual ~DesktopCapturer() = default;
  // Prepares frames of the attached display `display_id`, or of the first attached one when no
  // attached display has that id, replacing what was open; the display's size. On failure what
  // was open stays open.
  virtual Result<FrameSize> open(std::uint32_t display_id) = 0;
  virtual bool is_open() = 0;
  // One frame: new pixels, or a frame without pixels when nothing changed since the last
  // acquisition (the first after `open` always brings pixels). kNotInitialised when nothing is
  // open, kAccessLost when the screen or its monitors changed (the caller closes and opens
  // again), "AcquireNextFrame failed: {}" when the window system refused.
  virtual Result<CapturedFrame> acquire() = 0;
  virtual void close() = 0;
};

// A plain copy of a display's rectangle (of the primary when the id is unknown).
class FallbackCapture {
 public:
  virtual ~FallbackCapture() = default;
  virtual Result<CapturedFrame> capture(std::uint32_t display_id) = 0;
};

struct PointerPosition {
  int screen = 0;  // the X screen the pointer is on
  Point position;  // in that screen's root coordinates
};

class PointerSource {
 public:
  virtual ~PointerSource() = default;
  // Nothing when the window system cannot tell.
  virtual std::optional<PointerPosition> position() = 0;
};

// The four, borrowed; they outlive whoever holds this.
struct ScreenSources {
  DesktopCapturer& desktop;
  FallbackCapture& fallback;
  PointerSource& pointer;
  DisplayEnumerator& displays;
};

}  // namespace capture
