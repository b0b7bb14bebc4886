// pattern_window: a small X client for capture tests. It shows a window of four coloured
// quadrants at a given place, changes the pattern on command and says when each picture is on
// the server, with the wall-clock time, so a test can find the pattern in a captured frame and
// time how long a change takes to reach the viewer.
//
//   pattern_window WIDTHxHEIGHT+X+Y [--screen N]
//
// Commands, one per line on standard input:
//   next        the next pattern: each quadrant takes the following colour
//   move X Y    the window's top-left corner goes to (X, Y)
//   lower       the window goes below every other window and stays there through "next" (a
//               test's window can then cover it) until "move"
//   quit
// Lines on standard output:
//   ready <pattern> <epoch ms>     the first picture is drawn
//   changed <pattern> <epoch ms>   after "next", "move" or "lower", once the server has it
// Pattern n paints quadrant q (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right) in colour
// (q + n) mod 4 of: red, green, blue, white. The window is override-redirect: no window manager
// moves it, and it is raised after "next" (unless lowered) and "move".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

struct Colour {
  unsigned short r, g, b;
};
constexpr Colour kPalette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

long long epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class PatternWindow {
 public:
  PatternWindow(Display* d, int screen, unsigned width, unsigned height, int x, int y)
      : d_(d), screen_(screen), width_(width), height_(height) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    window_ = XCreateWindow(d_, RootWindow(d_, screen_), x, y, width_, height_, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask,
                            &attributes);
    gc_ = XCreateGC(d_, window_, 0, nullptr);
    for (int i = 0; i < 4; ++i) {
      XColor c{};
      c.red = static_cast<unsigned short>(kPalette[i].r * 257);
      c.green = static_cast<unsigned short>(kPalette[i].g * 257);
      c.blue = static_cast<unsigned short>(kPalette[i].b * 257);
      XAllocColor(d_, DefaultColormap(d_, screen_), &c);
      pixels_[i] = c.pixel;
    }
    XMapRaised(d_, window_);
  }

  void draw() {
    const unsigned half_w = width_ / 2, half_h = height_ / 2;
    const int xs[4] = {0, static_cast<int>(half_w), 0, static_cast<int>(half_w)};
    const int ys[4] = {0, 0, static_cast<int>(half_h), static_cast<int>(half_h)};
    const unsigned ws[4] = {half_w, width_ - half_w, half_w, width_ - half_w};
    const unsigned hs[4] = {half_h, half_h, height_ - half_h, height_ - half_h};
    for (int q = 0; q < 4; ++q) {
      XSetForeground(d_, gc_, pixels_[(q + pattern_) % 4]);
      XFillRectangle(d_, window_, gc_, xs[q], ys[q], ws[q], hs[q]);
    }
    XSync(d_, False);
  }

  void next() {
    ++pattern_;
    if (!lowered_) XRaiseWindow(d_, window_);
    draw();
  }
  void move(int x, int y) {
    lowered_ = false;
    XMoveWindow(d_, window_, x, y);
    XRaiseWindow(d_, window_);
    draw();
  }
  void lower() {
    lowered_ = true;
    XLowerWindow(d_, window_);
    XSync(d_, False);
  }
  int pattern() const { return pattern_; }
  bool exposed() {
    bool seen = false;
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == Expose) seen = true;
    }
    return seen;
  }

 private:
  Display* d_;
  int screen_;
  unsigned width_, height_;
  Window window_ = 0;
  GC gc_ = nullptr;
  unsigned long pixels_[4] = {};
  int pattern_ = 0;
  bool lowered_ = false;
};

void say(const char* what, int pattern) {
  std::printf("%s %d %lld\n", what, pattern, epoch_ms());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned width = 0, height = 0;
  int x = 0, y = 0, screen = -1;
  if (argc < 2 || std::sscanf(argv[1], "%ux%u+%d+%d", &width, &height, &x, &y) != 4 || width < 2 ||
      height < 2) {
    std::fprintf(stderr, "usage: pattern_window WIDTHxHEIGHT+X+Y [--screen N]\n");
    return 2;
  }
  if (argc == 4 && std::strcmp(argv[2], "--screen") == 0) screen = std::atoi(argv[3]);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "pattern_window: no X display\n");
    return 1;
  }
  PatternWindow window(d, screen < 0 ? DefaultScreen(d) : screen, width, height, x, y);
  // Drawn once the server has mapped the window.
  for (bool mapped = false; !mapped;) {
    XEvent e;
    XNextEvent(d, &e);
    mapped = e.type == MapNotify || e.type == Expose;
  }
  window.draw();
  say("ready", window.pattern());

  std::string pending;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
    if (XPending(d) == 0 && ::poll(fds, 2, -1) < 0) continue;
    if (window.exposed()) window.draw();
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
      std::istringstream line(pending.substr(0, eol));
      pending.erase(0, eol + 1);
      std::string command;
      line >> command;
      if (command == "quit") return 0;
      if (command == "next") {
        window.next();
        say("changed", window.pattern());
      } else if (command == "move" && (line >> x >> y)) {
        window.move(x, y);
        say("changed", window.pattern());
      } else if (command == "lower") {
        window.lower();
        say("changed", window.pattern());
      }
    }
  }
  XCloseDisplay(d);
  return 0;
}
