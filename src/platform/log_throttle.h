// Keeps a log line that something outside the program can cause at will (a page, a peer) from
// filling the disk: the first occurrence is logged, then at most one line per interval, which
// says how many occurrences it stands for.
//
// Thread: any (one mutex). The clock is borrowed and outlives the throttle.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/clock.h"

class LogThrottle {
 public:
  LogThrottle(std::chrono::milliseconds interval, Clock& clock)
      : interval_(interval), clock_(clock) {}

  // Counts one occurrence. When a line is due, answers how many occurrences it stands for (this
  // one and those held back since the previous line); otherwise nothing.
  std::optional<std::uint64_t> occurred();

 private:
  const std::chrono::milliseconds interval_;
  Clock& clock_;
  std::mutex mutex_;
  std::optional<std::uint64_t> last_line_ms_;
  std::uint64_t held_ = 0;
};
