// The rectangle of the display the capture took its last desktop frame of, in root coordinates:
// the technicians draw their strokes on that picture, so the annotation overlay maps their
// fractions onto it (on a host with one display, the whole screen). Start-up builds one, which the
// capture core writes and the overlays' states hold.
//
// Thread: any, under its own lock; the capture core writes it on the page-call thread, the
// annotation overlay reads it on its own thread.
#pragma once

#include <mutex>
#include <optional>

namespace capture {

struct AnnotationArea {
  int x = 0, y = 0, width = 0, height = 0;
};

class CapturedArea {
 public:
  void note(const AnnotationArea& area);
  // The captured display's rectangle, or the whole screen of `width` × `height` before any
  // capture.
  AnnotationArea area_or_screen(int width, int height) const;

 private:
  mutable std::mutex mu_;
  std::optional<AnnotationArea> area_;
};

}  // namespace capture
