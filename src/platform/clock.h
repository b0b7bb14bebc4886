// The two clocks of the program: wall-clock milliseconds for time stamps, and uptime (milliseconds
// since a process-wide start instant fixed on first use) for intervals. Callable from any thread.
//
// Code that waits or measures intervals takes a `Clock&`, so tests drive time with
// `FakeClock` (platform/testing/fake_clock.h) instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>

// Milliseconds since 1970-01-01 00:00 UTC; 0 when the system clock is earlier.
std::uint64_t now_ms();
// Milliseconds since the start instant, taken on the first call from any thread.
std::uint64_t uptime_ms();
// Whole milliseconds from a time point of the system clock; 0 before 1970.
std::uint64_t epoch_ms(std::chrono::system_clock::time_point t);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_ms() = 0;
  virtual std::uint64_t uptime_ms() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint64_t now_ms() override { return ::now_ms(); }
  std::uint64_t uptime_ms() override { return ::uptime_ms(); }
  void sleep_for(std::chrono::milliseconds d) override;
};
