// The window system of the capture in memory, for unit tests: scripted acquisitions, a fallback
// frame, a pointer and a monitor list, with a record of every call ("open 3", "acquire",
// "close", "fallback 3"). An acquisition may take time on the given clock.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capture/screen_sources.h"
#include "capture/testing/fake_monotonic_clock.h"

namespace capture {

// A frame of one colour (blue, green, red, alpha) at `origin`.
inline CapturedFrame solid_frame(std::uint32_t width, std::uint32_t height,
                                 std::array<std::uint8_t, 4> bgra, Point origin = {}) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    std::copy(bgra.begin(), bgra.end(), pixels.begin() + static_cast<long>(i));
  }
  CapturedFrame frame;
  frame.data = std::make_shared<VectorPixels>(std::move(pixels));
  frame.width = width;
  frame.height = height;
  frame.origin_x = origin.x;
  frame.origin_y = origin.y;
  return frame;
}

class FakeScreen final : public DesktopCapturer,
                         public FallbackCapture,
                         public PointerSource,
                         public DisplayEnumerator {
 public:
  explicit FakeScreen(FakeMonotonicClock& clock) : clock_(clock) {}

  // What the next acquisitions bring, in order; once used up, nothing new.
  std::deque<Result<CapturedFrame>> acquisitions;
  // What opening answers (the size of the display on success).
  Result<FrameSize> open_result = FrameSize{1920, 1080};
  Result<CapturedFrame> fallback_frame = solid_frame(4, 4, {9, 9, 9, 255});
  std::optional<PointerPosition> pointer;
  Result<MonitorList> monitor_list = MonitorList{};
  std::chrono::nanoseconds acquire_time{0};
  std::vector<std::string> calls;

  Result<FrameSize> open(std::uint32_t display_id) override {
    calls.push_back(fmt::format("open {}", display_id));
    if (open_result) open_ = true;
    return open_result;
  }
  bool is_open() override { return open_; }
  Result<CapturedFrame> acquire() override {
    calls.push_back("acquire");
    clock_.advance(acquire_time);
    if (!open_) return fail(std::string(kNotInitialised));
    if (acquisitions.empty()) return CapturedFrame{};
    auto next = std::move(acquisitions.front());
    acquisitions.pop_front();
    return next;
  }
  void close() override {
    calls.push_back("close");
    open_ = false;
  }
  Result<CapturedFrame> capture(std::uint32_t display_id) override {
    calls.push_back(fmt::format("fallback {}", display_id));
    return fallback_frame;
  }
  std::optional<PointerPosition> position() override { return pointer; }
  Result<MonitorList> monitors() override { return monitor_list; }

  ScreenSources sources() { return {*this, *this, *this, *this}; }

 private:
  FakeMonotonicClock& clock_;
  bool open_ = false;
};

}  // namespace capture
