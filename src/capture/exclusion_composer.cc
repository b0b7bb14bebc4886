#include "capture/exclusion_composer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <vector>

#include "platform/capture_exclusion.h"

namespace capture {
namespace {

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

Box intersect(const Box& a, const Box& b) {
  const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  return {x, y, std::min(a.x + a.w, b.x + b.w) - x, std::min(a.y + a.h, b.y + b.h) - y};
}

Box unite(const Box& a, const Box& b) {
  if (a.empty()) return b;
  const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

// The frame's pixels, addressed in root coordinates.
struct Target {
  CapturedFrame& frame;
  std::uint8_t* at(int root_x, int root_y) {
    const int x = root_x - frame.origin_x, y = root_y - frame.origin_y;
    return frame.data->bytes().data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
  }
};

// Copies (or, with alpha, blends) `image`, whose top-left pixel lies at (ox, oy) of the root,
// into the part `clip` of the frame.
void draw_image(Target& target, XImage& image, int ox, int oy, const Box& clip, bool blend) {
  const Box box = intersect(clip, {ox, oy, image.width, image.height});
  const bool direct = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                      image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
                      image.blue_mask == 0xff;
  for (int y = box.y; y < box.y + box.h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        image.data + static_cast<std::ptrdiff_t>(y - oy) * image.bytes_per_line);
    if (direct && !blend) {
      // The image's pixels are already the frame's blue, green, red: copied, made opaque.
      auto* to = reinterpret_cast<std::uint32_t*>(target.at(box.x, y));
      const std::uint32_t* from = row + (box.x - ox);
      for (int i = 0; i < box.w; ++i) to[i] = from[i] | 0xff000000u;
      continue;
    }
    for (int x = box.x; x < box.x + box.w; ++x) {
      const unsigned long p = direct ? row[x - ox] : XGetPixel(&image, x - ox, y - oy);
      std::uint8_t* to = target.at(x, y);
      const std::uint8_t b = channel(p, image.blue_mask), g = channel(p, image.green_mask),
                         r = channel(p, image.red_mask);
      if (!blend) {
        to[0] = b, to[1] = g, to[2] = r, to[3] = 255;
        continue;
      }
      // Premultiplied ARGB: the colour is already scaled by its alpha.
      const unsigned a = (p >> 24) & 0xff;
      to[0] = static_cast<std::uint8_t>(b + to[0] * (255 - a) / 255);
      to[1] = static_cast<std::uint8_t>(g + to[1] * (255 - a) / 255);
      to[2] = static_cast<std::uint8_t>(r + to[2] * (255 - a) / 255);
    }
  }
}

struct ImageDeleter {
  void operator()(XImage* i) const { XDestroyImage(i); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

ImagePtr get_image(Display* d, Drawable drawable, const Box& box) {
  return ImagePtr(XGetImage(d, drawable, box.x, box.y, static_cast<unsigned>(box.w),
                            static_cast<unsigned>(box.h), AllPlanes, ZPixmap));
}

void draw_background(Display* d, Window root, Target& target, const Box& covered) {
  for (int y = covered.y; y < covered.y + covered.h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(target.at(covered.x, y));
    std::fill_n(row, covered.w, 0xff000000u);  // opaque black
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom prop = XInternAtom(d, "_XROOTPMAP_ID", True);
  if (prop == None || XGetWindowProperty(d, root, prop, 0, 1, False, XA_PIXMAP, &type, &format,
                                         &count, &after, &data) != Success) {
    return;
  }
  std::optional<Pixmap> pixmap;
  if (data != nullptr && type == XA_PIXMAP && format == 32 && count == 1) {
    pixmap = *reinterpret_cast<Pixmap*>(data);
  }
  if (data != nullptr) XFree(data);
  if (!pixmap) return;
  if (auto image = get_image(d, *pixmap, covered)) {
    draw_image(target, *image, covered.x, covered.y, covered, false);
  }
}

// The parts of a window its bounding shape keeps, in root coordinates.
std::vector<Box> shape_boxes(Display* d, Window w, const Box& outer) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
  std::vector<Box> boxes;
  for (int i = 0; i < count; ++i) {
    boxes.push_back({outer.x + rects[i].x, outer.y + rects[i].y, rects[i].width, rects[i].height});
  }
  if (rects != nullptr) XFree(rects);
  return boxes;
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

}  // namespace

bool exclusion_active() { return !excluded_windows().empty(); }

void compose_without_excluded(Display* d, CapturedFrame& frame) {
  const auto listed = excluded_windows();
  if (listed.empty() || !frame.data) return;
  const Window root = RootWindow(d, frame.screen);
  std::vector<Window> excluded;
  for (unsigned long w : listed) {
    if (const Window top = current_top_level(d, root, w); top != 0) excluded.push_back(top);
  }
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root_back, &parent, &children, &count)) return;
  std::vector<Window> stack(children, children + count);
  if (children != nullptr) XFree(children);

  const Box picture{frame.origin_x, frame.origin_y, static_cast<int>(frame.width),
                    static_cast<int>(frame.height)};
  struct TopLevel {
    Window w;
    Box inner;  // without the border, in root coordinates
    bool blend;
  };
  std::vector<TopLevel> shown;
  Box covered;
  for (Window w : stack) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.c_class != InputOutput) {
      continue;
    }
    const Box inner{a.x + a.border_width, a.y + a.border_width, a.width, a.height};
    if (std::find(excluded.begin(), excluded.end(), w) != excluded.end()) {
      const Box outer{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
      covered = unite(covered, intersect(outer, picture));
    } else {
      shown.push_back({w, inner, a.depth == 32});
    }
  }
  if (covered.empty()) return;

  Target target{frame};
  draw_background(d, root, target, covered);
  int shape_event = 0;
  int shape_error = 0;
  const bool shapes = XShapeQueryExtension(d, &shape_event, &shape_error);
  for (const TopLevel& t : shown) {
    const Box part = intersect(t.inner, covered);
    if (part.empty()) continue;
    auto image = get_image(d, t.w, {part.x - t.inner.x, part.y - t.inner.y, part.w, part.h});
    if (!image) continue;
    const auto boxes = shapes ? shape_boxes(d, t.w, t.inner) : std::vector<Box>{part};
    for (const Box& b : boxes) draw_image(target, *image, part.x, part.y, intersect(b, part), t.blend);
  }
}

}  // namespace capture
