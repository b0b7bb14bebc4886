#include "capture/x11/exclusion_composer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "capture/desktop_changes.h"
#include "capture/x11/shm_segment.h"
#include "capture/x11/ximage_format.h"
#include "platform/capture_exclusion.h"

namespace capture {
namespace {

// BGRA pixels the size of the captured picture, addressed in root coordinates.
struct Target {
  std::uint8_t* data;
  Box picture;
  std::uint8_t* at(int root_x, int root_y) const {
    const int x = root_x - picture.x, y = root_y - picture.y;
    return data + (static_cast<std::size_t>(y) * picture.w + x) * 4;
  }
};

// Copies (or, with alpha, blends) `image`, whose top-left pixel lies at (ox, oy) of the root,
// into the part `clip` of the target.
void draw_image(const Target& target, XImage& image, int ox, int oy, const Box& clip, bool blend) {
  const Box box = intersect(clip, {ox, oy, image.width, image.height});
  const PixelFormat format = pixel_format(image);
  const auto skip = static_cast<std::ptrdiff_t>(box.x - ox) * image.bits_per_pixel / 8;
  for (int y = box.y; y < box.y + box.h; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(image.data) +
                      static_cast<std::ptrdiff_t>(y - oy) * image.bytes_per_line + skip;
    std::uint8_t* to = target.at(box.x, y);
    if (blend) {
      blend_row(format, row, box.w, to);
    } else {
      convert_row(format, row, box.w, to);
    }
  }
}

// Reads rectangles of drawables: through one shared-memory segment kept for the composer's life
// when the server shares memory with us, else with XGetImage. The image read last stays valid
// until the next read.
class PixelReader {
 public:
  PixelReader(X11Display& x, Display* d, std::size_t capacity) : d_(d), segment_(x) {
    if (!XShmQueryExtension(d)) return;
    shared_ = segment_.attach(d, capacity).has_value();
  }
  ~PixelReader() { drop_image(); }
  PixelReader(const PixelReader&) = delete;
  PixelReader& operator=(const PixelReader&) = delete;

  // `visual` and `depth`: those of the window whose pixmap is read, or of the screen.
  XImage* read(Drawable from, Visual* visual, int depth, const Box& box) {
    drop_image();
    const auto w = static_cast<unsigned>(box.w), h = static_cast<unsigned>(box.h);
    if (!shared_) {
      image_ = XGetImage(d_, from, box.x, box.y, w, h, AllPlanes, ZPixmap);
    } else {
      image_ = XShmCreateImage(d_, visual, static_cast<unsigned>(depth), ZPixmap, segment_.data(),
                               segment_.info(), w, h);
      shared_image_ = true;
      if (image_ == nullptr ||
          static_cast<std::size_t>(image_->bytes_per_line) * image_->height > segment_.size() ||
          !XShmGetImage(d_, from, image_, box.x, box.y, AllPlanes)) {
        drop_image();
      }
    }
    // A pixmap has no visual: Xlib leaves the colour masks of its image at 0.
    if (image_ != nullptr) {
      image_->red_mask = visual->red_mask;
      image_->green_mask = visual->green_mask;
      image_->blue_mask = visual->blue_mask;
    }
    return image_;
  }

 private:
  void drop_image() {
    if (image_ == nullptr) return;
    if (shared_image_) {
      ShmSegment::destroy_image(image_);
    } else {
      XDestroyImage(image_);
    }
    image_ = nullptr;
    shared_image_ = false;
  }

  Display* d_;
  ShmSegment segment_;
  bool shared_ = false;  // false: no shared segment, XGetImage
  XImage* image_ = nullptr;
  bool shared_image_ = false;
};

// The parts of a window its bounding shape keeps, in root coordinates; `origin` is the root
// position of the window's inside (shapes are relative to it, the border outside).
std::vector<Box> shape_boxes(Display* d, Window w, int origin_x, int origin_y) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
  std::vector<Box> boxes;
  for (int i = 0; i < count; ++i) {
    boxes.push_back({origin_x + rects[i].x, origin_y + rects[i].y, rects[i].width, rects[i].height});
  }
  if (rects != nullptr) XFree(rects);
  return boxes;
}

Pixmap root_background(Display* d, Window root) {
  const Atom prop = XInternAtom(d, "_XROOTPMAP_ID", True);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (prop == None || XGetWindowProperty(d, root, prop, 0, 1, False, XA_PIXMAP, &type, &format,
                                         &count, &after, &data) != Success) {
    return None;
  }
  Pixmap pixmap = None;
  if (data != nullptr && type == XA_PIXMAP && format == 32 && count == 1) {
    pixmap = *reinterpret_cast<Pixmap*>(data);
  }
  if (data != nullptr) XFree(data);
  return pixmap;
}

XRectangle to_x(const Box& b) {
  return {static_cast<short>(b.x), static_cast<short>(b.y), static_cast<unsigned short>(b.w),
          static_cast<unsigned short>(b.h)};
}

// The top-level window (a child of the root) that holds `w` now, or 0 when `w` is gone. A window
// manager reparents a window into its frame some time after the window is mapped, and makes a new
// frame each time the window is shown again: the frame is what covers the screen.
Window current_top_level(Display* d, Window root, Window w) {
  for (;;) {
    Window root_back = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root_back, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}

// `w` as a top-level window over the root, with its shape; none when it is not viewable.
std::optional<TopLevel> viewable_top(Display* d, Window w, bool shapes) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.c_class != InputOutput) {
    return std::nullopt;
  }
  const Box outer{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
  const int inner_x = a.x + a.border_width, inner_y = a.y + a.border_width;
  return TopLevel{w, outer, a.depth,
                  shapes ? shape_boxes(d, w, inner_x, inner_y) : std::vector<Box>{outer}};
}

bool has_shapes(Display* d) {
  int event_base = 0, error_base = 0;
  return XShapeQueryExtension(d, &event_base, &error_base);
}

}  // namespace

struct ExclusionComposer::State {
  // A shown top-level window as seen at this frame.
  struct Seen {
    TopLevel top;
    int inner_x = 0, inner_y = 0;  // the root position of its inside: its damage's origin
    Visual* visual = nullptr;
  };

  State(X11Display& x, Display* display, int screen_number, const Box& picture_box)
      : d(display),
        screen(screen_number),
        root(RootWindow(display, screen_number)),
        picture(picture_box),
        composed(static_cast<std::size_t>(picture_box.w) * picture_box.h * 4),
        reader(x, display, composed.size()) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    shapes = XShapeQueryExtension(d, &event_base, &error_base);
    damages = XDamageQueryExtension(d, &event_base, &error_base) &&
              XDamageQueryVersion(d, &major, &minor) &&
              XFixesQueryExtension(d, &event_base, &error_base) &&
              XFixesQueryVersion(d, &major, &minor) && major >= 2;
    if (damages) {
      dirty = XFixesCreateRegion(d, nullptr, 0);
      scratch = XFixesCreateRegion(d, nullptr, 0);
    }
  }
  ~State() {
    for (const auto& [window, damage] : window_damage) XDamageDestroy(d, damage);
    if (background_damage != 0) XDamageDestroy(d, background_damage);
    if (dirty != 0) XFixesDestroyRegion(d, dirty);
    if (scratch != 0) XFixesDestroyRegion(d, scratch);
  }

  // The viewable top-level windows that are not excluded, bottom to top, and the bounding box of
  // what the excluded ones cover in the picture.
  std::vector<Seen> look(const std::vector<unsigned long>& excluded, Box& covered) {
    Window root_back = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Seen> seen;
    if (!XQueryTree(d, root, &root_back, &parent, &children, &count)) return seen;
    const std::vector<Window> stack(children, children + count);
    if (children != nullptr) XFree(children);
    std::vector<TopLevel> over;
    for (Window w : stack) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable ||
          a.c_class != InputOutput) {
        continue;
      }
      const Box outer{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
      const int inner_x = a.x + a.border_width, inner_y = a.y + a.border_width;
      TopLevel top{w, outer, a.depth,
                   shapes ? shape_boxes(d, w, inner_x, inner_y) : std::vector<Box>{outer}};
      if (std::find(excluded.begin(), excluded.end(), w) != excluded.end()) {
        over.push_back(std::move(top));
        continue;
      }
      seen.push_back({std::move(top), inner_x, inner_y, a.visual});
    }
    covered = excluded_cover(over, picture);
    return seen;
  }

  // Gathers into `dirty` what was drawn since the last frame, in root coordinates, with
  // `changed` (the windows' moves and the like); keeps a damage object per shown window.
  void gather_damage(const std::vector<Seen>& seen, const std::vector<Box>& changed,
                     const Box& covered) {
    std::vector<XRectangle> rects;
    for (const Box& b : changed) rects.push_back(to_x(b));
    std::unordered_map<Window, Damage> kept;
    for (const Seen& s : seen) {
      const auto found = window_damage.find(s.top.window);
      Damage damage = 0;
      if (found == window_damage.end()) {
        // A window seen for the first time is among `changed` as a whole.
        damage = XDamageCreate(d, s.top.window, XDamageReportNonEmpty);
      } else {
        damage = found->second;
        window_damage.erase(found);
      }
      kept[s.top.window] = damage;
    }
    // Those of windows gone (a destroyed window's went with it: the error is ignored).
    for (const auto& [window, damage] : window_damage) XDamageDestroy(d, damage);
    window_damage = std::move(kept);

    const Pixmap now = root_background(d, root);
    if (now != background) {
      if (background_damage != 0) XDamageDestroy(d, background_damage);
      background_damage = 0;
      background = now;
      background_size = {};
      if (background != None) {
        Window ignored_root = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        if (XGetGeometry(d, background, &ignored_root, &x, &y, &w, &h, &border, &depth) &&
            static_cast<int>(depth) == DefaultDepth(d, screen)) {
          background_size = {0, 0, static_cast<int>(w), static_cast<int>(h)};
          background_damage = XDamageCreate(d, background, XDamageReportNonEmpty);
        }
      }
      rects.push_back(to_x(covered));
    }
    XFixesSetRegion(d, dirty, rects.data(), static_cast<int>(rects.size()));
    for (const Seen& s : seen) {
      XDamageSubtract(d, window_damage[s.top.window], None, scratch);
      XFixesTranslateRegion(d, scratch, s.inner_x, s.inner_y);
      XFixesUnionRegion(d, dirty, dirty, scratch);
    }
    if (background_damage != 0) {
      XDamageSubtract(d, background_damage, None, scratch);
      XFixesUnionRegion(d, dirty, dirty, scratch);
    }
  }

  // The parts of `covered` to rebuild: what changed, and what was not covered at the last frame.
  std::vector<Box> to_rebuild(const Box& covered) {
    if (!damages) return {covered};
    const XRectangle now = to_x(covered);
    XFixesSetRegion(d, scratch, const_cast<XRectangle*>(&now), 1);
    if (!valid.empty()) {
      XRectangle before = to_x(valid);
      const XserverRegion kept = XFixesCreateRegion(d, &before, 1);
      XFixesSubtractRegion(d, scratch, scratch, kept);
      XFixesDestroyRegion(d, kept);
    }
    XFixesUnionRegion(d, dirty, dirty, scratch);
    XFixesSetRegion(d, scratch, const_cast<XRectangle*>(&now), 1);
    XFixesIntersectRegion(d, dirty, dirty, scratch);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(d, dirty, &count);
    std::vector<Box> boxes;
    for (int i = 0; i < count; ++i) {
      boxes.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    }
    if (rects != nullptr) XFree(rects);
    return boxes;
  }

  // Rebuilds `parts` (inside the picture) of the composed picture from the background and the
  // shown windows, bottom to top; each window's pixmap read once, over the parts it meets.
  void rebuild(const std::vector<Seen>& seen, const std::vector<Box>& parts) {
    const Target target{composed.data(), picture};
    Box all;
    for (const Box& part : parts) {
      all = unite(all, part);
      for (int y = part.y; y < part.y + part.h; ++y) {
        std::fill_n(reinterpret_cast<std::uint32_t*>(target.at(part.x, y)), part.w,
                    0xff000000u);  // opaque black
      }
    }
    const Box from_background = intersect(all, background_size);
    if (!from_background.empty()) {
      if (XImage* image = reader.read(background, DefaultVisual(d, screen), DefaultDepth(d, screen),
                                      from_background)) {
        for (const Box& part : parts) {
          draw_image(target, *image, from_background.x, from_background.y, part, false);
        }
      }
    }
    for (const Seen& s : seen) {
      Box met;
      for (const Box& part : parts) met = unite(met, intersect(part, s.top.outer));
      if (met.empty()) continue;
      const Pixmap pixmap = XCompositeNameWindowPixmap(d, s.top.window);
      XImage* image = reader.read(pixmap, s.visual, s.top.depth,
                                  {met.x - s.top.outer.x, met.y - s.top.outer.y, met.w, met.h});
      XFreePixmap(d, pixmap);
      if (image == nullptr) continue;  // gone meanwhile: the next frame sees it gone
      for (const Box& part : parts) {
        for (const Box& kept : s.top.shape) {
          const Box clip = intersect(intersect(part, kept), s.top.outer);
          if (!clip.empty()) draw_image(target, *image, met.x, met.y, clip, s.top.depth == 32);
        }
      }
    }
  }

  void compose(const std::vector<unsigned long>& excluded, CapturedFrame& frame) {
    Box covered;
    const std::vector<Seen> seen = look(excluded, covered);
    std::vector<TopLevel> shown;
    for (const Seen& s : seen) shown.push_back(s.top);
    if (damages) {
      gather_damage(seen, desktop_changes(last_shown, shown), covered);
      // The damage notifications themselves carry nothing more.
      while (XPending(d) > 0) {
        XEvent ignored;
        XNextEvent(d, &ignored);
      }
    }
    last_shown = std::move(shown);
    if (covered.empty()) {
      valid = {};
      return;
    }
    rebuild(seen, to_rebuild(covered));
    valid = covered;
    std::uint8_t* to = frame.data->bytes().data();
    const Target source{composed.data(), picture};
    for (int y = covered.y; y < covered.y + covered.h; ++y) {
      const std::size_t offset = source.at(covered.x, y) - composed.data();
      std::memcpy(to + offset, composed.data() + offset, static_cast<std::size_t>(covered.w) * 4);
    }
  }

  Display* d;
  int screen;
  Window root;
  Box picture;
  std::vector<std::uint8_t> composed;  // the picture as last composed, valid inside `valid`
  Box valid;
  PixelReader reader;
  bool shapes = false;
  bool damages = false;  // XDamage and XFixes 2: without them, all is rebuilt at each frame
  std::vector<TopLevel> last_shown;
  std::unordered_map<Window, Damage> window_damage;
  Pixmap background = None;
  Box background_size;  // empty: no background pixmap to draw
  Damage background_damage = 0;
  XserverRegion dirty = 0;
  XserverRegion scratch = 0;
};

ExclusionComposer::ExclusionComposer(X11Display& x, CaptureExclusion exclusion)
    : x_(x), exclusion_(std::move(exclusion)) {}

ExclusionComposer::~ExclusionComposer() {
  auto lock = x_.lock();
  state_.reset();
}

ExclusionLook ExclusionComposer::look(int screen, int x, int y, int width, int height) {
  auto listed = exclusion_.windows();
  if (listed.windows.empty()) return {listed.generation, false};
  auto opened = x_.display();
  if (!opened) return {listed.generation, false};
  Display* d = *opened;
  const Window root = RootWindow(d, screen);
  const bool shapes = has_shapes(d);
  std::vector<TopLevel> over;
  bool pruned = false;
  for (unsigned long w : listed.windows) {
    const Window top = current_top_level(d, root, w);
    XWindowAttributes a;
    if (top == 0 && !XGetWindowAttributes(d, w, &a)) {
      // Destroyed: nothing of it can be read any more, it leaves the set now.
      exclusion_.stop_excluding(w);
      pruned = true;
      continue;
    }
    if (top == 0) continue;  // its frame went meanwhile: the next look finds the new one
    if (auto shown = viewable_top(d, top, shapes)) over.push_back(std::move(*shown));
  }
  // A window that went between two requests leaves an error here.
  (void)x_.sync_errors();
  if (pruned) listed.generation = exclusion_.windows().generation;
  return {listed.generation, !excluded_cover(over, {x, y, width, height}).empty()};
}

bool ExclusionComposer::compose(CapturedFrame& frame, std::uint64_t generation) {
  const auto listed = exclusion_.windows();
  if (listed.generation != generation) return false;
  if (listed.windows.empty()) {
    state_.reset();
    return true;
  }
  if (!frame.data) return true;
  auto opened = x_.display();
  if (!opened) return true;
  const Window root = RootWindow(*opened, frame.screen);
  std::vector<unsigned long> excluded;
  for (unsigned long w : listed.windows) {
    const Window top = current_top_level(*opened, root, w);
    if (top == 0) {
      // Gone since the look: it may be in the pixels read. The next look takes it out.
      (void)x_.sync_errors();
      return false;
    }
    excluded.push_back(top);
  }
  const Box picture{frame.origin_x, frame.origin_y, static_cast<int>(frame.width),
                    static_cast<int>(frame.height)};
  if (state_ && (state_->d != *opened || state_->screen != frame.screen ||
                 state_->picture != picture)) {
    state_.reset();
  }
  if (!state_) state_ = std::make_unique<State>(x_, *opened, frame.screen, picture);
  state_->compose(excluded, frame);
  // A window that went between two requests leaves an error here; the next frame sees it gone.
  (void)x_.sync_errors();
  return true;
}

}  // namespace capture
