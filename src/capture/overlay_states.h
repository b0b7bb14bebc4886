// What the three overlays of the helped screen (black screen, watermark, annotations) share
// between their commands and the overlays' own threads, as start-up builds it: the slot of each
// kind, the watermark's text, the annotation list, the captured area (shared with the capture
// core) and the X windows of the overlays. The overlay commands reach it through the managed
// OverlayService; each overlay thread holds it too, so that it lives until the last of them ends
// (the watermark's and the annotations' windows stay for the life of the process).
//
// Thread of each part:
// - slots: the commands on the asynchronous runtime, under the slot's lock; an overlay's thread
//   takes that lock only to empty its slot once its loop has ended (overlay_window.h).
// - watermark text, annotation list: written by set_watermark and set_annotations, read by the
//   painter on the overlay's thread; each under its own lock, held only to replace or to copy the
//   value and never together with a slot's.
// - captured area: written by the capture core, read by the annotation overlay's thread
//   (captured_area.h).
// - overlay windows: the overlay threads, each adding and removing its own window and asking
//   whether another window is one of them (the overlays do not raise themselves over each other).
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_exclusion.h"
#include "capture/annotations.h"
#include "capture/captured_area.h"
#include "capture/overlay_window.h"
#include "framework/invocation.h"

namespace capture {

// A value read and replaced whole under its own lock.
template <class T>
class LockedValue {
 public:
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// The X window ids of the live overlay windows.
class OverlayWindowSet {
 public:
  void add(unsigned long window) {
    std::lock_guard lock(mu_);
    windows_.push_back(window);
  }
  void remove(unsigned long window) {
    std::lock_guard lock(mu_);
    std::erase(windows_, window);
  }
  bool contains(unsigned long window) const {
    std::lock_guard lock(mu_);
    return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
  }

 private:
  mutable std::mutex mu_;
  std::vector<unsigned long> windows_;
};

struct OverlayStates {
  OverlaySlot& slot(OverlayKind kind) { return slots[static_cast<std::size_t>(kind)]; }

  std::array<OverlaySlot, 3> slots;  // by OverlayKind
  // The label's text; none draws no label.
  LockedValue<std::optional<std::string>> watermark;
  // The list set_annotations stored last.
  LockedValue<std::vector<NativeAnnotation>> annotations;
  std::shared_ptr<CapturedArea> captured_area = std::make_shared<CapturedArea>();
  OverlayWindowSet windows;
  // The windows the capture leaves out, the overlays' among them: start-up hands copies of it to
  // the capture and to the session's chat and safety windows.
  CaptureExclusion exclusion;
};

// The overlays as start-up hands them to their commands, a managed state: the shared states and
// the spawner of the overlays' windows (in the program X11 windows, in tests fakes).
class OverlayService {
 public:
  OverlayService(std::shared_ptr<OverlayStates> states, OverlaySpawner spawner)
      : states_(std::move(states)), spawner_(std::move(spawner)) {}

  OverlayStates& states() const { return *states_; }
  const OverlaySpawner& spawner() const { return spawner_; }

 private:
  std::shared_ptr<OverlayStates> states_;
  OverlaySpawner spawner_;
};

// The overlays of the invocation's application; null, with the call answered, when start-up
// managed none.
OverlayService* overlay_service(framework::Invocation& inv);

// The spawner of the real overlays: X11 windows on $DISPLAY, each on a thread of its own holding
// `states` (x11/x11_overlay.cc).
OverlaySpawner x11_overlay_spawner(std::shared_ptr<OverlayStates> states);

}  // namespace capture
