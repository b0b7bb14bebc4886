// Takes the excluded windows (capture_exclusion.h) out of a captured frame: the region they cover
// is rebuilt from the contents of the other top-level windows, which Composite keeps in their
// own pixmaps, in stacking order with their shapes (depth-32 windows blended), over the root's
// background pixmap when one is set, else black.
//
// The composer keeps the last region it rebuilt and rebuilds again only where something changed
// since: where a window was drawn in (XDamage on each shown top-level window and on the
// background pixmap; the root's own damage misses drawing hidden beneath an excluded window),
// and where a window came, went, moved, changed shape or order (desktop_changes.h), polled at
// each frame. The pixmaps are read through MIT-SHM into one segment kept across frames, or with
// XGetImage on a server without it.
//
// Thread: the capture's, holding its X connection's lock. One composer per capturer; its server
// resources are freed by its destructor, which takes the lock (the connection outlives it).
#pragma once

#include <memory>

#include "capture/frame.h"
#include "capture/x11_connection.h"

namespace capture {

// Whether an excluded window is set at all: the capture then takes a whole frame every time, so
// that a change beneath an excluded window reaches the next frame.
bool exclusion_active();

class ExclusionComposer {
 public:
  explicit ExclusionComposer(X11Connection& x);
  ~ExclusionComposer();
  ExclusionComposer(const ExclusionComposer&) = delete;
  ExclusionComposer& operator=(const ExclusionComposer&) = delete;

  // Under the connection's lock, its display open: rebuilds the part of `frame` (BGRA, its
  // origin in the root's coordinates of `frame.screen`) that viewable excluded windows cover.
  void compose(CapturedFrame& frame);

 private:
  struct State;
  X11Connection& x_;
  std::unique_ptr<State> state_;  // while windows are excluded
};

}  // namespace capture
