#include "platform/log_throttle.h"

std::optional<std::uint64_t> LogThrottle::occurred() {
  const std::uint64_t now = clock_.uptime_ms();
  std::lock_guard lock(mutex_);
  ++held_;
  if (last_line_ms_ && now - *last_line_ms_ < static_cast<std::uint64_t>(interval_.count())) {
    return std::nullopt;
  }
  last_line_ms_ = now;
  const std::uint64_t count = held_;
  held_ = 0;
  return count;
}
