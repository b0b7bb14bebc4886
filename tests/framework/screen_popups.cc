#include "framework/screen_popups.h"

#include <X11/Xlib.h>

#include "platform/x11_errors.h"

namespace framework {

Size screen_size() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return {};
  const Size size{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  XCloseDisplay(d);
  return size;
}

std::vector<Rect> popups_on_screen() {
  std::vector<Rect> out;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return out;
  const int width = DisplayWidth(d, DefaultScreen(d));
  const int height = DisplayHeight(d, DefaultScreen(d));
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // The program's handler ignores the errors of a connection without a trap: a window gone
  // meanwhile is only left out.
  install_x11_error_handler();
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, children[i], &a)) continue;
      if (!a.override_redirect || a.map_state != IsViewable) continue;
      const Rect r{a.x, a.y, a.x + a.width, a.y + a.height};
      if (r.right > 0 && r.bottom > 0 && r.left < width && r.top < height) out.push_back(r);
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace framework
