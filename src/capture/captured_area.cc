#include "capture/captured_area.h"

namespace capture {

void CapturedArea::note(const AnnotationArea& area) {
  std::lock_guard lock(mu_);
  area_ = area;
}

AnnotationArea CapturedArea::area_or_screen(int width, int height) const {
  std::lock_guard lock(mu_);
  return area_.value_or(AnnotationArea{0, 0, width, height});
}

}  // namespace capture
