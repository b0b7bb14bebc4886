// A monotonic clock that moves only when told to.
#pragma once

#include <atomic>

#include "capture/monotonic_clock.h"

namespace capture {

class FakeMonotonicClock final : public MonotonicClock {
 public:
  Instant now() override { return Instant(std::chrono::nanoseconds(ns_.load())); }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  std::atomic<long long> ns_{1'000'000'000'000};
};

}  // namespace capture
