// A random source for tests: a counting byte pattern (each fill continues where the last one
// stopped), failing with EIO once its allowance of successful fills is used up.
#pragma once

#include <cerrno>
#include <limits>
#include <mutex>

#include "platform/random_source.h"

class FakeRandomSource final : public RandomSource {
 public:
  explicit FakeRandomSource(int fills_allowed = std::numeric_limits<int>::max())
      : fills_left_(fills_allowed) {}

  Result<void> fill(std::span<unsigned char> out) override {
    std::lock_guard lock(mu_);
    if (fills_left_ == 0) return std::unexpected(system_error("getrandom", EIO));
    --fills_left_;
    for (unsigned char& b : out) b = next_++;
    return {};
  }

 private:
  std::mutex mu_;
  int fills_left_;
  unsigned char next_ = 1;
};
