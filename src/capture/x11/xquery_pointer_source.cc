#include "capture/x11/xquery_pointer_source.h"

#include <X11/Xlib.h>

namespace capture {

std::optional<PointerPosition> XQueryPointerSource::position() {
  auto lock = x_.lock();
  auto opened = x_.display();
  if (!opened) return std::nullopt;
  Display* d = *opened;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  // False only says the pointer is on another screen; `root` and the root coordinates are
  // still those of the screen it is on.
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  for (int s = 0; s < ScreenCount(d); ++s) {
    if (RootWindow(d, s) == root) return PointerPosition{s, {root_x, root_y}};
  }
  return std::nullopt;
}

}  // namespace capture
