// set_annotations: the technicians' strokes, given by the host page as the whole live list, drawn
// on a see-through, click-through overlay kept out of the capture and painted again every 200 ms
// so that expired laser dots vanish. The window, once built, stays for the life of the process.
//
// Thread: set_annotations on the asynchronous runtime; the painter on the overlay's thread. They
// share the list in the overlays' states (overlay_states.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/captured_area.h"
#include "capture/overlay_window.h"
#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/result.h"

typedef struct _cairo cairo_t;

namespace capture {

struct AnnotPoint {
  double x = 0;  // fraction of the drawing area's width
  double y = 0;  // fraction of its height
};

struct NativeAnnotation {
  std::string kind;  // "arrow", "circle", "laser", "freehand"; anything else draws nothing
  std::vector<AnnotPoint> points;
  std::string color;
  double expiresAt = 0;  // milliseconds since 1970; drawn while the clock is earlier
};

struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb8&) const = default;
};

// The colour of "#rgb" or "#rrggbb" (any number of leading "#", either case); RGB 255, 0, 0 when
// it cannot be read.
Rgb8 annotation_color(std::string_view color);

// A fraction of `extent` in pixels, halves away from zero, saturated to 32 bits, NaN giving 0.
std::int32_t annotation_pixel(double fraction, int extent);

// Draws `list` in order, the fractions mapped onto `area` (later items on top) without antialiasing, leaving out the items
// expired at `now_ms` and those without points.
void paint_annotations(cairo_t* cr, const AnnotationArea& area,
                       const std::vector<NativeAnnotation>& list, double now_ms);

struct OverlayStates;

void set_annotations(framework::Invocation inv);
Result<void> set_annotations(std::vector<NativeAnnotation> list, OverlayStates& states,
                             const OverlaySpawner& spawner);

}  // namespace capture

template <>
struct jsonio::Struct<capture::AnnotPoint> {
  static constexpr std::string_view kName = "AnnotPoint";
  static constexpr auto kFields = std::tuple{jsonio::field("x", &capture::AnnotPoint::x),
                                             jsonio::field("y", &capture::AnnotPoint::y)};
};

template <>
struct jsonio::Struct<capture::NativeAnnotation> {
  static constexpr std::string_view kName = "NativeAnnotation";
  static constexpr auto kFields =
      std::tuple{jsonio::field("kind", &capture::NativeAnnotation::kind),
                 jsonio::field("points", &capture::NativeAnnotation::points),
                 jsonio::field("color", &capture::NativeAnnotation::color),
                 jsonio::field("expiresAt", &capture::NativeAnnotation::expiresAt)};
};
