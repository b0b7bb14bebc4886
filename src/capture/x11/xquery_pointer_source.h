// The pointer's place from XQueryPointer: the screen it is on and its root coordinates there.
//
// Thread: any (takes the connection's lock).
#pragma once

#include "capture/screen_sources.h"
#include "platform/x11_display.h"

namespace capture {

class XQueryPointerSource final : public PointerSource {
 public:
  explicit XQueryPointerSource(X11Display& x) : x_(x) {}
  std::optional<PointerPosition> position() override;

 private:
  X11Display& x_;
};

}  // namespace capture
