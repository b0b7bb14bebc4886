// A clock that moves only when told to. `sleep_for` advances it and records the request.
#pragma once

#include <mutex>
#include <vector>

#include "platform/clock.h"

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t now = 1'700'000'000'000, std::uint64_t uptime = 0)
      : now_(now), uptime_(uptime) {}

  std::uint64_t now_ms() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  std::uint64_t uptime_ms() override {
    std::lock_guard lock(mu_);
    return uptime_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    now_ += d.count();
    uptime_ += d.count();
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    now_ += d.count();
    uptime_ += d.count();
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  std::mutex mu_;
  std::uint64_t now_;
  std::uint64_t uptime_;
  std::vector<std::chrono::milliseconds> sleeps_;
};
