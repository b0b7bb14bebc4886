#include "framework/chromium/x11_window_hold.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <xcb/xcb.h>

#include <cstdint>

#include "framework/chromium/x11_properties.h"
#include "platform/x11_display.h"
#include "platform/x11_errors.h"

namespace framework {
namespace {

// The process an X window names as its own (_NET_WM_PID, its first item: whatever another client
// stored there is not read further); 0 while it names none.
long window_process(Display* d, ::Window w) {
  const auto pid = long_property(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 1);
  return pid.empty() ? 0 : pid[0];
}

::Window parent_of(Display* d, ::Window w) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  if (children != nullptr) XFree(children);
  return parent;
}

}  // namespace

Result<std::unique_ptr<X11WindowHold>> X11WindowHold::start(int browser_pid, Point birth) {
  auto connection = std::make_unique<X11Display>();
  auto opened = connection->display();
  if (!opened) return fail("impossible d'ouvrir l'affichage X");
  std::unique_ptr<X11WindowHold> hold(
      new X11WindowHold(std::move(connection), *opened, browser_pid, birth));
  if (!hold->wake_) return std::unexpected(system_error("eventfd"));
  // Watching before this returns: the browser makes its first window well after its launch.
  XSync(hold->display_, False);
  X11WindowHold* self = hold.get();
  hold->thread_ = NamedThread("x11-hold", [self](std::stop_token stop) { self->run(stop); });
  return hold;
}

X11WindowHold::X11WindowHold(std::unique_ptr<X11Display> connection, _XDisplay* display,
                             int browser_pid, Point birth)
    : connection_(std::move(connection)),
      display_(display),
      browser_pid_(browser_pid),
      birth_(birth),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  resource_mask_ = xcb_get_setup(XGetXCBConnection(display_))->resource_id_mask;
  const ::Window root = DefaultRootWindow(display_);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;  // no window manager ever looks at it
  holder_ = XCreateWindow(display_, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect, &attrs);
  XStoreName(display_, holder_, "tlp-window-hold");
  XSelectInput(display_, holder_, SubstructureNotifyMask);
  XSelectInput(display_, root, SubstructureNotifyMask);
}

X11WindowHold::~X11WindowHold() {
  const std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  // Windows still held go with the holder, as the browser's do when the program ends.
  if (!x_server_gone(display_)) {
    XDestroyWindow(display_, holder_);
    XFlush(display_);
  }
}

void X11WindowHold::run(std::stop_token stop) {
  const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  while (!stop.stop_requested()) {
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == CreateNotify) {
        const auto& c = e.xcreatewindow;
        if (c.parent == DefaultRootWindow(display_) && !c.override_redirect) {
          on_created(c.window, c.x, c.y);
        }
      } else if (e.type == PropertyNotify && e.xproperty.atom == pid_atom) {
        check_process(e.xproperty.window);
      } else if (e.type == ReparentNotify && e.xreparent.event == holder_ &&
                 e.xreparent.parent != holder_ &&
                 e.xreparent.parent != DefaultRootWindow(display_)) {
        // The window manager took it into its frame: it had asked for it before the window was
        // held. Given back to root, the window is the program's again.
        if (!unconfirmed_.contains(e.xreparent.window)) withdraw(e.xreparent.window);
      } else if (e.type == DestroyNotify) {
        unconfirmed_.erase(e.xdestroywindow.window);
      }
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0 && x_server_gone(display_)) return;
  }
}

void X11WindowHold::on_created(XWindowId w, int x, int y) {
  const bool browser = browser_client_ != 0 && client_of(w) == browser_client_;
  const bool first = browser_client_ == 0 && x == birth_.x && y == birth_.y;
  if (!holding_ || (!browser && !first)) return;
  if (first) {
    XSelectInput(display_, w, PropertyChangeMask);
    unconfirmed_.insert(w);
  }
  take(w);
  if (first) check_process(w);
}

void X11WindowHold::take(XWindowId w) {
  const ::Window root = DefaultRootWindow(display_);
  // Under a grab, the window manager cannot take the window between the look and the move.
  XGrabServer(display_);
  XWindowAttributes attrs{};
  const bool known = XGetWindowAttributes(display_, w, &attrs) != 0;
  const bool free = known && attrs.map_state == IsUnmapped && parent_of(display_, w) == root;
  if (free) XReparentWindow(display_, w, holder_, attrs.x, attrs.y);
  XUngrabServer(display_);
  XFlush(display_);
  if (known && !free && !unconfirmed_.contains(w)) withdraw(w);
}

void X11WindowHold::check_process(XWindowId w) {
  if (!unconfirmed_.contains(w)) return;
  const long pid = window_process(display_, w);
  if (pid == 0) return;
  unconfirmed_.erase(w);
  XSelectInput(display_, w, NoEventMask);
  const ::Window parent = parent_of(display_, w);
  if (pid != browser_pid_) {
    // Another program's window born at the same place: it goes where it was heading. A window
    // the browser mapped meanwhile is mapped again by the move, and so handed to the manager.
    if (parent == holder_) {
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(display_, w, &attrs)) {
        XReparentWindow(display_, w, DefaultRootWindow(display_), attrs.x, attrs.y);
      }
      XFlush(display_);
    }
    return;
  }
  browser_client_ = client_of(w);
  // Known as the browser's only now, after the window manager took it.
  if (parent != 0 && parent != holder_) withdraw(w);
}

void X11WindowHold::withdraw(XWindowId w) {
  XWithdrawWindow(display_, w, DefaultScreen(display_));
  XFlush(display_);
}

}  // namespace framework
