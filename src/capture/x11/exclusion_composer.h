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
// A window leaves the exclusion set only once destroyed, and the set's generation tells when it
// changed: a frame read while the set changed (a window that went after the screen was read may
// be in it) is not composed but read again. Before reading, `look` tells whether an excluded
// window is viewable over the picture at all: only then is the whole picture read at each frame.
//
// Thread: the capture's, holding its X connection's lock. One composer per capturer; its server
// resources are freed by its destructor, which takes the lock (the connection outlives it).
#pragma once

#include <cstdint>
#include <memory>

#include "capture/frame.h"
#include "platform/capture_exclusion.h"
#include "platform/x11_display.h"

namespace capture {

// The exclusion set as the capture found it before reading the screen.
struct ExclusionLook {
  std::uint64_t generation = 0;  // of the set
  // An excluded window is viewable over the picture: the capture then reads the whole picture at
  // each frame, since a change beneath it reaches no damage of the root.
  bool shown = false;
};

// How many times a capture reads the screen again when the exclusion set keeps changing.
inline constexpr int kExclusionReads = 3;

class ExclusionComposer {
 public:
  // `exclusion`: the set whose windows it leaves out.
  ExclusionComposer(X11Display& x, CaptureExclusion exclusion);
  ~ExclusionComposer();
  ExclusionComposer(const ExclusionComposer&) = delete;
  ExclusionComposer& operator=(const ExclusionComposer&) = delete;

  // Under the connection's lock, before the screen is read: takes the destroyed windows out of
  // the set, then looks at the others over `picture` (root coordinates of `screen`).
  ExclusionLook look(int screen, int x, int y, int width, int height);
  // Under the connection's lock, its display open: rebuilds the part of `frame` (BGRA, its
  // origin in the root's coordinates of `frame.screen`) that viewable excluded windows cover.
  // False, with `frame` left as read, when it cannot be trusted: the set changed since the look
  // of `generation` or an excluded window went since; the screen is then to be read again.
  [[nodiscard]] bool compose(CapturedFrame& frame, std::uint64_t generation);

 private:
  struct State;
  X11Display& x_;
  CaptureExclusion exclusion_;
  std::unique_ptr<State> state_;  // while windows are excluded
};

}  // namespace capture
