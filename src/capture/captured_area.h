// The rectangle of the display the capture took its last desktop frame of, in root coordinates:
// the technicians draw their strokes on that picture, so the annotation overlay maps their
// fractions onto it (on a host with one display, the whole screen).
//
// Thread: any.
#pragma once

#include <optional>

namespace capture {

struct AnnotationArea {
  int x = 0, y = 0, width = 0, height = 0;
};

void note_captured_area(const AnnotationArea& area);
// The captured display's rectangle, or the whole screen of `width` × `height` before any capture.
AnnotationArea annotation_area(int width, int height);

}  // namespace capture
