// Drawing the overlays on offscreen cairo surfaces: the strokes' geometry and colours, and the
// watermark's label box.
#include "capture/annotations.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "capture/watermark_overlay.h"

namespace capture {
namespace {

constexpr std::uint32_t kKey = 0x00FF00FF;

// A 1920 × 1080 surface filled with the see-through colour.
struct Canvas {
  Canvas() : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1920, 1080)) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  ~Canvas() { cairo_surface_destroy(surface); }
  void draw(const std::vector<NativeAnnotation>& list, double now = 0) {
    cairo_t* cr = cairo_create(surface);
    paint_annotations(cr, {0, 0, 1920, 1080}, list, now);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  void label(const std::string& identity) {
    cairo_t* cr = cairo_create(surface);
    paint_watermark(cr, identity);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  std::uint32_t at(int x, int y) const {
    const auto* data = cairo_image_surface_get_data(surface);
    return reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface))[x] & 0xFFFFFF;
  }
  bool drawn(int x, int y) const { return at(x, y) != kKey; }
  int count_drawn() const {
    int n = 0;
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x) n += drawn(x, y);
    return n;
  }
  cairo_surface_t* surface;
};

NativeAnnotation item(std::string kind, std::vector<AnnotPoint> points, std::string color = "#ffffff",
                      double expires = 1e15) {
  return {std::move(kind), std::move(points), std::move(color), expires};
}

TEST(AnnotationDrawing, ArrowShaftAndHeadCorners) {
  Canvas c;
  c.draw({item("arrow", {{0.1, 0.1}, {0.3, 0.4}, {0.5, 0.1}})});
  EXPECT_TRUE(c.drawn(192, 108)) << "the shaft's start";
  EXPECT_TRUE(c.drawn(600, 108)) << "the shaft, first to last point";
  EXPECT_FALSE(c.drawn(576, 432)) << "the middle point is not on an arrow";
  EXPECT_TRUE(c.drawn(946, 100)) << "head corner A";
  EXPECT_TRUE(c.drawn(946, 116)) << "head corner B";
  EXPECT_TRUE(c.drawn(950, 104)) << "the head is filled";
  EXPECT_FALSE(c.drawn(946, 96));
  EXPECT_FALSE(c.drawn(946, 120));
}

// Ends far outside the screen, whose distance passes 32 bits: the arrow's direction is still
// worked out (a sanitized run fails on an overflow), and the shaft crosses the screen.
TEST(AnnotationDrawing, ArrowBetweenEndsFarApart) {
  Canvas c;
  c.draw({item("arrow", {{-1e6, 0.5}, {1e6, 0.5}})});
  EXPECT_TRUE(c.drawn(960, 540));
  EXPECT_FALSE(c.drawn(960, 500));
}

TEST(AnnotationDrawing, Colours) {
  const struct {
    const char* color;
    Rgb8 want;
  } cases[] = {
      {"#ABC", {170, 187, 204}}, {"#0a84ff", {10, 132, 255}}, {"##0A84FF", {10, 132, 255}},
      {"#abcde", {255, 0, 0}},   {"red", {255, 0, 0}},        {"#ggg", {255, 0, 0}},
      {"", {255, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color);
    EXPECT_EQ(annotation_color(c.color), c.want);
  }
  Canvas canvas;
  canvas.draw({item("laser", {{0.5, 0.5}}, "#ABC")});
  EXPECT_EQ(canvas.at(960, 540), 0xAABBCCu);
}

TEST(AnnotationDrawing, PixelRounding) {
  const struct {
    double fraction;
    int extent;
    std::int32_t want;
  } cases[] = {
      {0.5 / 3, 3, 1},  // 0.5 → 1
      {1.5 / 3, 3, 2},
      {-0.5, 3, -2},    // -1.5 → -2
      {std::nan(""), 1920, 0},
      {1e300, 1920, std::numeric_limits<std::int32_t>::max()},
      {-1e300, 1920, std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(annotation_pixel(c.fraction, c.extent), c.want);
  }
}

TEST(AnnotationDrawing, CirclePointOrderDoesNotMatter) {
  Canvas a;
  Canvas b;
  a.draw({item("circle", {{0.2, 0.2}, {0.9, 0.9}, {0.4, 0.3}})});
  b.draw({item("circle", {{0.4, 0.3}, {0.2, 0.2}})});
  ASSERT_GT(a.count_drawn(), 0);
  EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(a.surface), cairo_image_surface_get_data(b.surface),
                        static_cast<std::size_t>(cairo_image_surface_get_stride(a.surface)) * 1080),
            0);
  EXPECT_FALSE(a.drawn(576, 270)) << "only the outline";
}

TEST(AnnotationDrawing, WhatDrawsNothing) {
  const struct {
    const char* name;
    NativeAnnotation annotation;
    double now;
  } cases[] = {
      {"a one-point arrow", item("arrow", {{0.5, 0.5}}), 0},
      {"a one-point circle", item("circle", {{0.5, 0.5}}), 0},
      {"a one-point freehand", item("freehand", {{0.5, 0.5}}), 0},
      {"an unknown kind", item("square", {{0.1, 0.1}, {0.5, 0.5}}), 0},
      {"a laser without points", item("laser", {}), 0},
      {"an expired laser", item("laser", {{0.5, 0.5}}, "#fff", 1000), 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas;
    canvas.draw({c.annotation}, c.now);
    EXPECT_EQ(canvas.count_drawn(), 0);
  }
}

TEST(AnnotationDrawing, LaserDotOfRadius8AtTheFirstPointOnly) {
  Canvas c;
  c.draw({item("laser", {{0.5, 0.5}, {0.1, 0.1}})}, 999);
  EXPECT_TRUE(c.drawn(960, 540));
  EXPECT_TRUE(c.drawn(966, 540));
  EXPECT_FALSE(c.drawn(972, 540));
  EXPECT_FALSE(c.drawn(192, 108));
}

TEST(WatermarkDrawing, TheLabelBoxAtSixteenSixteen) {
  Canvas c;
  c.label("Alice");
  constexpr std::uint32_t kBox = 0x1F2937;
  EXPECT_EQ(c.at(16, 16), kBox);
  EXPECT_EQ(c.at(15, 16), kKey);
  EXPECT_EQ(c.at(16, 15), kKey);
  int right = 16;
  while (c.at(right, 17) == kBox) ++right;
  int bottom = 16;
  while (c.at(17, bottom) == kBox) ++bottom;
  // 18-pixel text: a line a little over 18 pixels high, plus 14.
  EXPECT_GE(bottom - 16, 18 + 14);
  EXPECT_LE(bottom - 16, 30 + 14);
  bool text = false;
  for (int y = 23; y < bottom && !text; ++y)
    for (int x = 28; x < right && !text; ++x) text = c.at(x, y) != kBox && c.at(x, y) != kKey;
  EXPECT_TRUE(text) << "light text inside the box";

  Canvas longer;
  longer.label("Alice Martin, Velmora support");
  int long_right = 16;
  while (longer.at(long_right, 17) == kBox) ++long_right;
  EXPECT_GT(long_right, right + 100) << "a long identity on one line at its full width";
}

}  // namespace
}  // namespace capture
