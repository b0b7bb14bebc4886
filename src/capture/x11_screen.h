// The process's screen capture over the X display named by $DISPLAY: one X connection (opened on
// first use) shared by XShmCapturer, XGetImageCapturer, XQueryPointerSource and XRandrDisplays,
// with the secure-frame slot. Built on first use and never destroyed before the process ends.
#pragma once

#include "capture/screen_capture.h"

namespace capture {

ScreenCapture& screen_capture();

}  // namespace capture
