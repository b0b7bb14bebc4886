// Takes the excluded windows (capture_exclusion.h) out of a captured frame: the region they cover
// is rebuilt from the contents of the other top-level windows, which Composite keeps in their
// own pixmaps, in stacking order with their shapes (depth-32 windows blended), over the root's
// background pixmap when one is set, else black.
//
// Thread: the capture's, holding its X connection's lock.
#pragma once

#include "capture/frame.h"

struct _XDisplay;

namespace capture {

// Whether an excluded window is set at all: the capture then takes a whole frame every time, so
// that a change beneath an excluded window reaches the next frame.
bool exclusion_active();

// Rebuilds the part of `frame` (BGRA, its origin in the root's coordinates of `frame.screen`)
// that viewable excluded windows cover.
void compose_without_excluded(_XDisplay* display, CapturedFrame& frame);

}  // namespace capture
