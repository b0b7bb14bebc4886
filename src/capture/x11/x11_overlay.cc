// The overlays as X11 windows. Each runs on a thread of its own with its own X connection
// (opened and closed by the platform's owner of a connection) and the overlays' states, which it
// holds until its loop ends:
// override-redirect (never focused, in no taskbar or switcher), an empty input shape so clicks
// reach the windows beneath, raised again whenever another window goes above it (the other
// overlays excepted). The watermark and the annotations paint into an image in which magenta is
// the see-through colour; the opaque pixels become the window's bounding shape, so the screen
// shows through without a compositor. The thread's loop polls the X connection, an eventfd for the
// commands' posted close and repaint, and for the annotations a 200 ms timerfd.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/annotations.h"
#include "capture/captured_area.h"
#include "capture/overlay_states.h"
#include "capture/overlay_window.h"
#include "capture/watermark_overlay.h"
#include "platform/capture_exclusion.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/named_thread.h"
#include "platform/unique_fd.h"
#include "platform/x11_display.h"
#include "platform/x11_errors.h"

namespace capture {
namespace {

constexpr std::uint32_t kSeeThrough = 0x00FF00FF;  // magenta, as the image surface stores it
constexpr int kBlackMargin = 100;
constexpr long kRepaintPeriodNs = 200'000'000;

struct OverlayTraits {
  const char* class_name;
  const char* thread_name;
};

OverlayTraits traits(OverlayKind kind) {
  switch (kind) {
    case OverlayKind::BlackScreen: return {"TlpBlackScreenOverlay", "tlp-black-screen"};
    case OverlayKind::Watermark: return {"TlpWatermarkOverlay", "tlp-watermark"};
    case OverlayKind::Annotations: return {"TlpAnnotationOverlay", "tlp-annotations"};
  }
  return {};
}

class X11OverlayWindow final : public OverlayWindow {
 public:
  explicit X11OverlayWindow(UniqueFd wake) : wake_(std::move(wake)) {}
  void post_close() override { post(close_); }
  void post_repaint() override { post(repaint_); }
  void wait_closed() override {
    std::unique_lock lock(closed_mu_);
    closed_cv_.wait(lock, [this] { return closed_; });
  }
  int wake_fd() const { return wake_.get(); }
  bool take_close() { return close_.exchange(false); }
  bool take_repaint() { return repaint_.exchange(false); }
  // The window is destroyed and out of the exclusion set.
  void mark_closed() {
    std::lock_guard lock(closed_mu_);
    closed_ = true;
    closed_cv_.notify_all();
  }

 private:
  void post(std::atomic<bool>& flag) {
    flag.store(true);
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  UniqueFd wake_;
  std::atomic<bool> close_{false};
  std::atomic<bool> repaint_{false};
  std::mutex closed_mu_;
  std::condition_variable closed_cv_;
  bool closed_ = false;
};

// The window of one overlay on its thread's connection, destroyed with it.
class OverlayX {
 public:
  // `d` is `x`'s open display.
  OverlayX(X11Display& x, Display* d, OverlayKind kind, OverlayStates& states)
      : x_(x), d_(d), kind_(kind), states_(states) {}
  ~OverlayX() {
    discard();
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
  }

  // Destroys the window now (a failed one, before its command hears the error). It leaves the
  // capture's exclusion only once the server has destroyed it: until then a frame may hold it.
  void discard() {
    if (window_ == 0) return;
    if (!server_gone_) {
      XDestroyWindow(d_, window_);
      XSync(d_, False);
    }
    states_.exclusion.stop_excluding(window_);
    states_.windows.remove(window_);
    window_ = 0;
  }

  // Builds the window, not yet shown; the error text to send otherwise.
  Result<void> create() {
    int shape_event = 0;
    int shape_error = 0;
    if (!XShapeQueryExtension(d_, &shape_event, &shape_error)) {
      const std::string error = x11_platform_error("extension SHAPE absente du serveur X", 1);
      return fail(kind_ == OverlayKind::BlackScreen ? "opacité overlay indisponible: " + error
                                                    : "colorkey overlay indisponible: " + error);
    }
    const Window root = DefaultRootWindow(d_);
    width_ = DisplayWidth(d_, DefaultScreen(d_));
    height_ = DisplayHeight(d_, DefaultScreen(d_));
    int x = 0;
    int y = 0;
    int w = width_;
    int h = height_;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    unsigned long mask = CWOverrideRedirect;
    if (kind_ == OverlayKind::BlackScreen) {
      x = y = -kBlackMargin;
      w += 2 * kBlackMargin;
      h += 2 * kBlackMargin;
      attrs.background_pixel = BlackPixel(d_, DefaultScreen(d_));
      mask |= CWBackPixel;
    } else {
      attrs.background_pixmap = None;
      mask |= CWBackPixmap;
    }
    window_ = XCreateWindow(d_, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                            CopyFromParent, InputOutput, CopyFromParent, mask, &attrs);
    if (x_.sync_failure() || window_ == 0) {
      window_ = 0;
      return fail("XCreateWindow a échoué");
    }
    states_.windows.add(window_);
    const OverlayTraits t = traits(kind_);
    XClassHint hint{const_cast<char*>(t.class_name), const_cast<char*>(t.class_name)};
    XSetClassHint(d_, window_, &hint);
    XStoreName(d_, window_, "Velmora");
    const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    XChangeProperty(d_, window_, XInternAtom(d_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("Velmora"), 7);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(d_, window_, &hints);
    XShapeCombineRectangles(d_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    if (kind_ != OverlayKind::BlackScreen) {
      // Nothing shows before the first paint says which pixels are opaque.
      XShapeCombineRectangles(d_, window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
      surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
    }
    XSelectInput(d_, window_, ExposureMask);
    XSelectInput(d_, root, SubstructureNotifyMask);
    if (auto failure = x_.sync_failure()) {
      return fail(kind_ == OverlayKind::BlackScreen
                      ? "opacité overlay indisponible: " +
                            x11_platform_error(failure->description, failure->code)
                      : "colorkey overlay indisponible: " +
                            x11_platform_error(failure->description, failure->code));
    }
    return {};
  }

  // Keeps the window out of the capture; only the black screen fails without it.
  Result<void> exclude() {
    auto excluded = states_.exclusion.exclude(window_);
    if (excluded || kind_ != OverlayKind::BlackScreen) return {};
    hostlog::warn("frontend", "[black-screen] SetWindowDisplayAffinity a échoué: {}",
                  excluded.error().text);
    return fail("exclusion de capture indisponible: " + excluded.error().text);
  }

  // Maps the window, painted by nothing yet: the black screen has its background, the others a
  // bounding shape that keeps nothing until their first paint. The server has shown it before the
  // command answers, so that a black screen reported on is black already.
  void show() {
    XMapRaised(d_, window_);
    XSync(d_, False);
  }

  // Handles the queued X events.
  void handle_events() {
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == Expose && e.xexpose.window == window_) {
        if (e.xexpose.count == 0) put_image();
      } else if (e.type == ConfigureNotify || e.type == MapNotify) {
        const Window other = e.type == MapNotify ? e.xmap.window : e.xconfigure.window;
        if (other != window_ && !states_.windows.contains(other)) XRaiseWindow(d_, window_);
      }
    }
    XFlush(d_);
  }

  // Draws the shared state again: the label or the strokes, then the shape of what is opaque.
  void paint() {
    if (surface_ == nullptr) return;
    cairo_t* cr = cairo_create(surface_);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 1, 0, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (kind_ == OverlayKind::Watermark) {
      if (auto text = states_.watermark.get()) paint_watermark(cr, *text);
    } else {
      const auto area = states_.captured_area->area_or_screen(width_, height_);
      paint_annotations(cr, area, states_.annotations.get(), static_cast<double>(now_ms()));
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    set_shape();
    put_image();
    XFlush(d_);
  }

  Window window() const { return window_; }
  void mark_server_gone() { server_gone_ = true; }

 private:
  // The opaque pixels as the bounding shape, set at once from a bitmap, and their bounding box.
  // Not as a list of rectangles, one per run of a row: many strokes make more of them than one
  // request of the shape extension can carry (its 16-bit length would overflow and the server
  // would read the rest as requests of their own), and a shape set in several requests would
  // uncover, between them, strokes that are still drawn.
  void set_shape() {
    const auto* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const int bitmap_stride = (width_ + 7) / 8;  // one bit a pixel, the first in the lowest bit
    std::vector<char> bitmap(static_cast<std::size_t>(bitmap_stride) * height_);
    int left = width_, top = height_, right = 0, bottom = 0;
    for (int y = 0; y < height_; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      auto* bits = reinterpret_cast<unsigned char*>(bitmap.data()) + y * bitmap_stride;
      int x = 0;
      while (x < width_) {
        while (x < width_ && (row[x] & 0x00FFFFFF) == kSeeThrough) ++x;
        const int start = x;
        while (x < width_ && (row[x] & 0x00FFFFFF) != kSeeThrough) ++x;
        if (x > start) {
          for (int i = start; i < x; ++i) bits[i / 8] |= static_cast<unsigned char>(1U << (i % 8));
          left = std::min(left, start);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = y + 1;
        }
      }
    }
    // Uploaded in as many requests as its size needs; the shape changes in one.
    const Pixmap mask = XCreateBitmapFromData(d_, window_, bitmap.data(),
                                              static_cast<unsigned>(width_),
                                              static_cast<unsigned>(height_));
    if (mask == 0) return;  // the previous shape and box stay
    XShapeCombineMask(d_, window_, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreePixmap(d_, mask);
    drawn_ = {left, top, std::max(0, right - left), std::max(0, bottom - top)};
  }

  void put_image() {
    if (surface_ == nullptr || drawn_.width == 0 || drawn_.height == 0) return;
    const int screen = DefaultScreen(d_);
    XImage* image = XCreateImage(d_, DefaultVisual(d_, screen), DefaultDepth(d_, screen), ZPixmap,
                                 0, reinterpret_cast<char*>(cairo_image_surface_get_data(surface_)),
                                 static_cast<unsigned>(width_), static_cast<unsigned>(height_), 32,
                                 cairo_image_surface_get_stride(surface_));
    if (image == nullptr) return;
    GC gc = DefaultGC(d_, screen);
    XPutImage(d_, window_, gc, image, drawn_.x, drawn_.y, drawn_.x, drawn_.y,
              static_cast<unsigned>(drawn_.width), static_cast<unsigned>(drawn_.height));
    image->data = nullptr;  // the surface's
    XDestroyImage(image);
  }

  X11Display& x_;
  Display* d_;
  OverlayKind kind_;
  OverlayStates& states_;
  Window window_ = 0;
  int width_ = 0;
  int height_ = 0;
  cairo_surface_t* surface_ = nullptr;
  AnnotationArea drawn_;
  bool server_gone_ = false;
};

void run_x11_overlay(OverlayKind kind, OverlaySender sender, OverlayStates& states) {
  X11Display connection;  // used by this thread alone
  auto opened = connection.display();
  if (!opened) return sender.send_error("XOpenDisplay a échoué");
  Display* display = *opened;
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  UniqueFd timer;
  if (kind == OverlayKind::Annotations) {
    timer.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    const itimerspec every{{0, kRepaintPeriodNs}, {0, kRepaintPeriodNs}};
    ::timerfd_settime(timer.get(), 0, &every, nullptr);
  }
  if (!wake || (kind == OverlayKind::Annotations && !timer)) {
    return sender.send_error(system_error("eventfd").text);
  }
  auto handle = std::make_shared<X11OverlayWindow>(std::move(wake));
  {
    OverlayX overlay(connection, display, kind, states);
    auto ready = overlay.create();
    if (ready) ready = overlay.exclude();
    if (!ready) {
      overlay.discard();
      return sender.send_error(std::move(ready.error().text));
    }
    overlay.show();
    if (!sender.send_window(handle)) return;  // its command stopped waiting: the window goes now
    // Painted once handed over: the first text drawn may wait on a cold font cache, longer
    // than the command waits for its window.
    overlay.paint();

    std::vector<pollfd> fds{{ConnectionNumber(display), POLLIN, 0}, {handle->wake_fd(), POLLIN, 0}};
    if (timer) fds.push_back({timer.get(), POLLIN, 0});
    for (;;) {
      overlay.handle_events();
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) && x_server_gone(display)) {
        overlay.mark_server_gone();
        break;
      }
      std::uint64_t count = 0;
      if (fds[1].revents & POLLIN) (void)!::read(handle->wake_fd(), &count, sizeof count);
      if (handle->take_close()) break;
      bool repaint = handle->take_repaint();
      if (fds.size() > 2 && (fds[2].revents & POLLIN)) {
        (void)!::read(timer.get(), &count, sizeof count);
        repaint = true;
      }
      if (repaint) overlay.paint();
    }
  }
  handle->mark_closed();
  release_overlay_slot(states.slot(kind), handle.get());
}

}  // namespace

OverlaySpawner x11_overlay_spawner(std::shared_ptr<OverlayStates> states) {
  return [states = std::move(states)](OverlayKind kind, OverlaySender sender) {
    // Detached: the thread ends with its window's loop; the watermark and annotation windows
    // live as long as the process, which may end while their threads wait on poll. The thread
    // holds the states until then.
    auto shared = std::make_shared<OverlaySender>(std::move(sender));
    return spawn_detached_or_error(traits(kind).thread_name, [kind, shared, states] {
      run_x11_overlay(kind, std::move(*shared), *states);
    });
  };
}

}  // namespace capture
