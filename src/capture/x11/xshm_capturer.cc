#include "capture/x11/xshm_capturer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <fmt/format.h>

#include <array>

#include "capture/x11/shm_segment.h"
#include "capture/x11/ximage_format.h"
#include "capture/x11/xrandr_displays.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace capture {
namespace {

constexpr std::string_view kLog = "tessaline_pro::screen::dxgi_capture";

// The one pixel layout taken without conversion: 32 bits, blue in the lowest byte.
bool is_bgrx(const XImage& image) {
  return is_bgrx(pixel_format(image)) && image.bytes_per_line == image.width * 4;
}

// A shared-memory image attached to the server; detached when the last holder lets it go.
class ShmImage final : public PixelBuffer {
 public:
  explicit ShmImage(X11Display& x) : segment_(x) {}
  ~ShmImage() override {
    if (image_ != nullptr) ShmSegment::destroy_image(image_);
  }

  // Under the connection's lock.
  Result<void> create(Display* d, Visual* visual, int depth, std::uint32_t width,
                      std::uint32_t height) {
    image_ = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                             segment_.info(), width, height);
    if (image_ == nullptr) return fail("CreateTexture2D returned no texture");
    if (!is_bgrx(*image_)) {
      return fail(fmt::format("DuplicateOutput failed: format de pixels non pris en charge "
                              "({} bits, masques {:x}/{:x}/{:x})",
                              image_->bits_per_pixel, image_->red_mask, image_->green_mask,
                              image_->blue_mask));
    }
    const std::size_t size = static_cast<std::size_t>(image_->bytes_per_line) * height;
    if (auto attached = segment_.attach(d, size); !attached) {
      return fail((attached.error().refused_by_server ? "DuplicateOutput failed: "
                                                      : "CreateTexture2D failed: ") +
                  attached.error().text);
    }
    image_->data = segment_.data();
    return {};
  }

  XImage* image() { return image_; }
  std::span<std::uint8_t> bytes() override {
    return {reinterpret_cast<std::uint8_t*>(image_->data), segment_.size()};
  }

 private:
  // Declared first: the image over it is freed before it detaches.
  ShmSegment segment_;
  XImage* image_ = nullptr;
};

}  // namespace

struct XShmCapturer::State {
  Display* d = nullptr;
  int screen = 0;
  Window root = 0;
  Rect rect;
  Visual* visual = nullptr;
  int depth = 0;
  bool watch_monitors = false;
  std::vector<Rect> layout;  // the screen's monitors when opened
  Damage damage = 0;         // 0 without XDamage
  XserverRegion damaged = 0;
  bool captured_once = false;
  bool read_again = false;  // a frame was dropped: the next call reads whatever the damage says
  std::array<std::shared_ptr<ShmImage>, 2> images;

  // Under the connection's lock.
  void destroy() {
    if (damage != 0) XDamageDestroy(d, damage);
    if (damaged != 0) XFixesDestroyRegion(d, damaged);
    damage = damaged = 0;
    images = {};
  }

  bool damaged_inside() {
    XDamageSubtract(d, damage, None, damaged);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(d, damaged, &count);
    bool inside = false;
    for (int i = 0; i < count && !inside; ++i) {
      const XRectangle& r = rects[i];
      inside = r.x < rect.x + static_cast<long>(rect.width) && rect.x < r.x + r.width &&
               r.y < rect.y + static_cast<long>(rect.height) && rect.y < r.y + r.height;
    }
    if (rects != nullptr) XFree(rects);
    // The damage notifications themselves carry nothing more.
    while (XPending(d) > 0) {
      XEvent ignored;
      XNextEvent(d, &ignored);
    }
    return inside;
  }

  // An image nobody else holds, made on first use.
  Result<ShmImage*> free_image(X11Display& x) {
    for (auto& image : images) {
      if (image && image.use_count() == 1) return image.get();
    }
    for (auto& image : images) {
      if (image) continue;
      auto made = std::make_shared<ShmImage>(x);
      if (auto ok = made->create(d, visual, depth, rect.width, rect.height); !ok) {
        return std::unexpected(ok.error());
      }
      image = std::move(made);
      return image.get();
    }
    return fail("AcquireNextFrame failed: les deux images partagées sont encore tenues");
  }

  std::shared_ptr<ShmImage> holder_of(const ShmImage* image) {
    for (auto& held : images) {
      if (held.get() == image) return held;
    }
    return nullptr;
  }
};

XShmCapturer::XShmCapturer(X11Display& x, CaptureExclusion exclusion)
    : x_(x), composer_(x, std::move(exclusion)) {}

XShmCapturer::~XShmCapturer() {
  close();
}

bool XShmCapturer::is_open() {
  auto lock = x_.lock();
  return state_ != nullptr;
}

void XShmCapturer::close() {
  auto lock = x_.lock();
  if (state_) state_->destroy();
  state_.reset();
}

Result<FrameSize> XShmCapturer::open(std::uint32_t display_id) {
  auto lock = x_.lock();
  auto opened = x_.display();
  if (!opened) return fail("CreateDXGIFactory2 failed: " + opened.error().text);
  Display* d = *opened;
  const auto target = display_to_open(list_monitors(d), display_id);
  if (!target || target->rect.width == 0 || target->rect.height == 0) {
    return fail("Aucun écran attaché au bureau trouvé via DXGI (capture impossible).");
  }
  if (!XShmQueryExtension(d)) return fail("DuplicateOutput failed: extension MIT-SHM absente");

  auto state = std::make_unique<State>();
  state->d = d;
  state->screen = static_cast<int>(target->screen);
  state->root = RootWindow(d, state->screen);
  state->rect = target->rect;
  state->visual = DefaultVisual(d, state->screen);
  state->depth = DefaultDepth(d, state->screen);
  state->watch_monitors = has_randr_monitors(d);
  if (state->watch_monitors) state->layout = monitor_layout(d, state->screen);
  // The first image is made now, so that a server that cannot share memory with us (another
  // machine, another IPC namespace) fails the opening, not the first frame.
  if (auto first = state->free_image(x_); !first) {
    state->destroy();
    return std::unexpected(first.error());
  }

  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XDamageQueryExtension(d, &event_base, &error_base) &&
      XDamageQueryVersion(d, &major, &minor) && XFixesQueryExtension(d, &event_base, &error_base) &&
      XFixesQueryVersion(d, &major, &minor) && major >= 2) {
    state->damage = XDamageCreate(d, state->root, XDamageReportNonEmpty);
    state->damaged = XFixesCreateRegion(d, nullptr, 0);
  } else {
    hostlog::info(kLog, "XDamage absent, capture complète à chaque image");
  }
  if (auto error = x_.sync_errors()) {
    state->destroy();
    return fail("DuplicateOutput failed: " + *error);
  }
  if (state_) state_->destroy();
  state_ = std::move(state);
  return FrameSize{state_->rect.width, state_->rect.height};
}

Result<CapturedFrame> XShmCapturer::acquire() {
  auto lock = x_.lock();
  if (!state_) return fail(std::string(kNotInitialised));
  State& s = *state_;
  CapturedFrame frame;
  frame.timestamp = now_ms();
  frame.width = s.rect.width;
  frame.height = s.rect.height;
  frame.origin_x = s.rect.x;
  frame.origin_y = s.rect.y;
  frame.screen = s.screen;
  if (s.watch_monitors && monitor_layout(s.d, s.screen) != s.layout) {
    return fail(std::string(kAccessLost));
  }
  for (int read = 1;; ++read) {
    const ExclusionLook excluded = composer_.look(s.screen, s.rect.x, s.rect.y,
                                                  static_cast<int>(s.rect.width),
                                                  static_cast<int>(s.rect.height));
    // The damage is taken on every call, so what changes during this capture shows in the next.
    const bool damaged = s.damage == 0 || s.damaged_inside() || excluded.shown || s.read_again;
    if (!damaged && s.captured_once) return frame;

    auto image = s.free_image(x_);
    if (!image) return std::unexpected(image.error());
    if (!XShmGetImage(s.d, s.root, (*image)->image(), s.rect.x, s.rect.y, AllPlanes)) {
      const auto error = x_.sync_errors();
      return fail("AcquireNextFrame failed: " + error.value_or("XShmGetImage a échoué"));
    }
    frame.data = s.holder_of(*image);
    if (composer_.compose(frame, excluded.generation)) {
      s.captured_once = true;
      s.read_again = false;
      return frame;
    }
    // Read again, whatever the damage says; after the last try, no new frame this time.
    frame.data.reset();
    s.read_again = true;
    if (read == kExclusionReads) return frame;
  }
}

}  // namespace capture
