#include "capture/annotations.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "capture/overlay_states.h"
#include "command/args.h"
#include "command/reply.h"

namespace capture {
namespace {

constexpr double kPenWidth = 3;
constexpr double kArrowHead = 16;
constexpr double kLaserRadius = 8;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Pixel {
  std::int32_t x = 0, y = 0;
};

std::int32_t round_away(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(r);
}

Pixel to_pixel(const AnnotPoint& p, const AnnotationArea& area) {
  return {round_away(area.x + static_cast<double>(annotation_pixel(p.x, area.width))),
          round_away(area.y + static_cast<double>(annotation_pixel(p.y, area.height)))};
}

// In doubles: the ends may lie anywhere in 32 bits, where their differences do not fit.
void draw_arrow(cairo_t* cr, Pixel p0, Pixel p1) {
  const double x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y;
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
  const double theta = std::atan2(y1 - y0, x1 - x0);
  const double side = std::numbers::pi / 6;
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x1 - round_away(kArrowHead * std::cos(theta - side)),
                y1 - round_away(kArrowHead * std::sin(theta - side)));
  cairo_line_to(cr, x1 - round_away(kArrowHead * std::cos(theta + side)),
                y1 - round_away(kArrowHead * std::sin(theta + side)));
  cairo_close_path(cr);
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
}

// The outline of the ellipse inscribed in the rectangle of two corners, given in any order.
void draw_circle(cairo_t* cr, Pixel a, Pixel b) {
  const double left = std::min(a.x, b.x), right = std::max(a.x, b.x);
  const double top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
  const double rx = (right - left) / 2, ry = (bottom - top) / 2;
  if (rx == 0 || ry == 0) {
    cairo_move_to(cr, left, top);
    cairo_line_to(cr, right, bottom);
  } else {
    cairo_save(cr);
    cairo_translate(cr, left + rx, top + ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_restore(cr);
  }
  cairo_stroke(cr);
}

void draw_one(cairo_t* cr, const NativeAnnotation& a, const AnnotationArea& area) {
  const Rgb8 c = annotation_color(a.color);
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
  std::vector<Pixel> px;
  px.reserve(a.points.size());
  for (const auto& p : a.points) px.push_back(to_pixel(p, area));
  if (a.kind == "freehand" && px.size() >= 2) {
    cairo_move_to(cr, px[0].x, px[0].y);
    for (std::size_t i = 1; i < px.size(); ++i) cairo_line_to(cr, px[i].x, px[i].y);
    cairo_stroke(cr);
  } else if (a.kind == "circle" && px.size() >= 2) {
    draw_circle(cr, px.front(), px.back());
  } else if (a.kind == "laser") {
    cairo_arc(cr, px[0].x, px[0].y, kLaserRadius, 0, 2 * std::numbers::pi);
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
  } else if (a.kind == "arrow" && px.size() >= 2) {
    draw_arrow(cr, px.front(), px.back());
  }
}

}  // namespace

Rgb8 annotation_color(std::string_view color) {
  const auto start = color.find_first_not_of('#');
  color.remove_prefix(start == std::string_view::npos ? color.size() : start);
  constexpr Rgb8 kFallback{255, 0, 0};
  if (color.size() != 3 && color.size() != 6) return kFallback;
  int d[6];
  for (std::size_t i = 0; i < color.size(); ++i) {
    d[i] = hex_digit(color[i]);
    if (d[i] < 0) return kFallback;
  }
  auto v = [](int hi, int lo) { return static_cast<std::uint8_t>(hi * 16 + lo); };
  if (color.size() == 3) return {v(d[0], d[0]), v(d[1], d[1]), v(d[2], d[2])};
  return {v(d[0], d[1]), v(d[2], d[3]), v(d[4], d[5])};
}

std::int32_t annotation_pixel(double fraction, int extent) {
  return round_away(fraction * extent);
}

void paint_annotations(cairo_t* cr, const AnnotationArea& area,
                       const std::vector<NativeAnnotation>& list, double now_ms) {
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, kPenWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const auto& a : list) {
    if (now_ms >= a.expiresAt || a.points.empty()) continue;
    draw_one(cr, a, area);
  }
  cairo_restore(cr);
}

Result<void> set_annotations(std::vector<NativeAnnotation> list, OverlayStates& states,
                             const OverlaySpawner& spawner) {
  const bool empty = list.empty();
  states.annotations.set(std::move(list));
  OverlaySlot& slot = states.slot(OverlayKind::Annotations);
  std::lock_guard lock(slot.mu);
  if (slot.window) {
    slot.window->post_repaint();
    return {};
  }
  if (empty) return {};
  return start_overlay(slot, OverlayKind::Annotations, spawner);
}

void set_annotations(framework::Invocation inv) {
  command::Args args(inv);
  auto list = args.required<std::vector<NativeAnnotation>>("annotations");
  if (!list) return;
  auto* overlays = overlay_service(inv);
  if (overlays == nullptr) return;
  command::reply(inv, set_annotations(std::move(*list), overlays->states(), overlays->spawner()));
}

}  // namespace capture
