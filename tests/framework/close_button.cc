#include "framework/close_button.h"

#include <X11/Xlib.h>

namespace framework {

void click_close_button(unsigned long x_window) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x_window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, x_window, False, NoEventMask, &e);
  XCloseDisplay(d);
}

}  // namespace framework
