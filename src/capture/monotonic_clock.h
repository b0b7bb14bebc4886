// The capture's clock for intervals: the age of a secure-desktop frame and the times of the
// timing line, in nanoseconds. Tests drive testing/fake_monotonic_clock.h instead.
//
// Thread: any.
#pragma once

#include <chrono>

namespace capture {

using Instant = std::chrono::steady_clock::time_point;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual Instant now() = 0;
};

class SteadyClock final : public MonotonicClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace capture
