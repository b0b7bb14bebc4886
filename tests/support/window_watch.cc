// window_watch: every window that shows on the screen, for end-to-end tests. Follows the root's
// children (top-level windows, or the window manager's frames around them) through the server's
// notices and prints one JSON line each time one becomes viewable over the screen, and each time
// one that showed leaves it (unmapped, moved off, destroyed), and each time one shown moves or
// changes its size on it:
//
//   {"t":1234,"at":1766044800123,"shown":true,"id":"0x200261","x":0,"y":0,"width":1052,"height":800,
//    "override":false,"pid":4242,"title":"...","client":"0x400007"}
//   {"t":1288,"at":1766044800177,"moved":true,"id":"0x200261","x":8,"y":0,"width":1052,"height":800}
//   {"t":1301,"at":1766044800190,"shown":false,"id":"0x200261"}
//
// The notices are read in the server's order and the place of each window is kept from them, so a
// window that shows and goes again at once is reported too, with the place it had then, however
// late this program reads. "pid" and "title" are those of the window or of the client window in
// its frame, read when the notice is handled (0 and "" when it is gone by then); "client" is the
// window they were read from (the window itself when neither is found). A line "sync" on
// the standard input is answered {"sync":true} once every notice of what the server did before it
// has been printed. "t" counts milliseconds since the start, "at" since the epoch (the system
// clock, to set beside the times of other programs' logs); both are read when the notice is
// handled.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

const auto kStart = std::chrono::steady_clock::now();

long long epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long long elapsed_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               kStart)
      .count();
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

struct Tracked {
  int x = 0, y = 0, width = 0, height = 0;
  bool override_redirect = false;
  bool mapped = false;
  bool shown = false;
};

class Watch {
 public:
  explicit Watch(Display* d)
      : d_(d),
        root_(DefaultRootWindow(d)),
        screen_w_(DisplayWidth(d, DefaultScreen(d))),
        screen_h_(DisplayHeight(d, DefaultScreen(d))) {}

  void start() {
    XSelectInput(d_, root_, SubstructureNotifyMask);
    // What is there already, looked at after the watch began: nothing falls in between.
    XGrabServer(d_);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d_, root_, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d_, children[i], &a)) continue;
        windows_[children[i]] = Tracked{
            a.x,  a.y, a.width, a.height, a.override_redirect != 0, a.map_state != IsUnmapped,
            false};
      }
      if (children != nullptr) XFree(children);
    }
    XUngrabServer(d_);
    for (auto& [w, t] : windows_) settle(w, t);
  }

  void handle(const XEvent& e) {
    switch (e.type) {
      case CreateNotify:
        if (e.xcreatewindow.parent == root_) {
          const auto& c = e.xcreatewindow;
          windows_[c.window] = Tracked{c.x, c.y, c.width, c.height, c.override_redirect != 0};
        }
        break;
      case DestroyNotify:
        forget(e.xdestroywindow.window);
        break;
      case ConfigureNotify:
        if (auto* t = tracked(e.xconfigure.window)) {
          const bool moved = t->x != e.xconfigure.x || t->y != e.xconfigure.y ||
                             t->width != e.xconfigure.width || t->height != e.xconfigure.height;
          t->x = e.xconfigure.x;
          t->y = e.xconfigure.y;
          t->width = e.xconfigure.width;
          t->height = e.xconfigure.height;
          t->override_redirect = e.xconfigure.override_redirect != 0;
          const bool was_shown = t->shown;
          settle(e.xconfigure.window, *t);
          if (moved && was_shown && t->shown) print_moved(e.xconfigure.window, *t);
        }
        break;
      case MapNotify:
        if (auto* t = tracked(e.xmap.window)) {
          t->mapped = true;
          settle(e.xmap.window, *t);
        }
        break;
      case UnmapNotify:
        if (auto* t = tracked(e.xunmap.window)) {
          t->mapped = false;
          settle(e.xunmap.window, *t);
        }
        break;
      case ReparentNotify:
        if (e.xreparent.parent == root_) {
          // Unmapped by the move; a map that follows is its own notice.
          XWindowAttributes a{};
          const bool known = XGetWindowAttributes(d_, e.xreparent.window, &a) != 0;
          windows_[e.xreparent.window] =
              Tracked{e.xreparent.x, e.xreparent.y, known ? a.width : 0, known ? a.height : 0,
                      e.xreparent.override_redirect != 0};
        } else {
          forget(e.xreparent.window);
        }
        break;
      default:
        break;
    }
  }

 private:
  Tracked* tracked(::Window w) {
    const auto it = windows_.find(w);
    return it == windows_.end() ? nullptr : &it->second;
  }

  void forget(::Window w) {
    const auto it = windows_.find(w);
    if (it == windows_.end()) return;
    if (it->second.shown) print_hidden(w);
    windows_.erase(it);
  }

  void settle(::Window w, Tracked& t) {
    const bool over_screen = t.x < screen_w_ && t.y < screen_h_ && t.x + t.width > 0 &&
                             t.y + t.height > 0 && t.width > 0 && t.height > 0;
    const bool shown = t.mapped && over_screen;
    if (shown == t.shown) return;
    t.shown = shown;
    if (!shown) return print_hidden(w);
    long pid = 0;
    std::string title;
    const ::Window client = identify(w, pid, title);
    print(nlohmann::json{{"t", elapsed_ms()},
                         {"at", epoch_ms()},
                         {"shown", true},
                         {"id", hex(w)},
                         {"x", t.x},
                         {"y", t.y},
                         {"width", t.width},
                         {"height", t.height},
                         {"override", t.override_redirect},
                         {"pid", pid},
                         {"title", title},
                         {"client", hex(client)}});
  }

  // The process and title of `w`, or of the first client window in it (a frame's); returns the
  // window they were read from.
  ::Window identify(::Window w, long& pid, std::string& title) {
    read_identity(w, pid, title);
    if (pid != 0) return w;
    ::Window root = 0, parent = 0, *children = nullptr, client = w;
    unsigned int count = 0;
    if (!XQueryTree(d_, w, &root, &parent, &children, &count)) return w;
    for (unsigned int i = 0; i < count && pid == 0; ++i) {
      read_identity(children[i], pid, title);
      if (pid != 0) client = children[i];
    }
    if (children != nullptr) XFree(children);
    return client;
  }

  void read_identity(::Window w, long& pid, std::string& title) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &actual, &format, &items, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 1) pid = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    data = nullptr;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d_, "UTF8_STRING", False), &actual, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      if (format == 8) title.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
  }

  void print_moved(::Window w, const Tracked& t) {
    print(nlohmann::json{{"t", elapsed_ms()},
                         {"at", epoch_ms()},
                         {"moved", true},
                         {"id", hex(w)},
                         {"x", t.x},
                         {"y", t.y},
                         {"width", t.width},
                         {"height", t.height}});
  }

  void print_hidden(::Window w) {
    print(
        nlohmann::json{{"t", elapsed_ms()}, {"at", epoch_ms()}, {"shown", false}, {"id", hex(w)}});
  }

  static std::string hex(::Window w) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", w);
    return text;
  }

  static void print(const nlohmann::json& line) {
    std::printf("%s\n",
                line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
  }

  Display* d_;
  ::Window root_;
  int screen_w_, screen_h_;
  std::map<::Window, Tracked> windows_;
};

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "window_watch: no X display\n");
    return 1;
  }
  // A window can go between a notice and the look at it.
  XSetErrorHandler(ignore_errors);
  Watch watch(d);
  watch.start();
  std::string input;
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      watch.handle(e);
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      char buffer[256];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) return 0;
      input.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
        const bool sync = input.substr(0, end) == "sync";
        input.erase(0, end + 1);
        if (!sync) continue;
        XSync(d, False);
        while (XPending(d) > 0) {
          XEvent e;
          XNextEvent(d, &e);
          watch.handle(e);
        }
        std::printf("{\"sync\":true}\n");
        std::fflush(stdout);
      }
    }
  }
}
