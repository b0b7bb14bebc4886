#include "capture/captured_area.h"

#include <mutex>

namespace capture {
namespace {

struct Shared {
  std::mutex mu;
  std::optional<AnnotationArea> area;
};

Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

void note_captured_area(const AnnotationArea& area) {
  std::lock_guard lock(shared().mu);
  shared().area = area;
}

AnnotationArea annotation_area(int width, int height) {
  std::lock_guard lock(shared().mu);
  return shared().area.value_or(AnnotationArea{0, 0, width, height});
}

}  // namespace capture
