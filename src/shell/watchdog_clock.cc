#include "shell/watchdog_clock.h"

#include <cstdlib>
#include <thread>

namespace shell {
namespace {

#ifdef TLP_TEST_BUILD
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(std::uint64_t scale) : scale_(scale) {}
  std::uint64_t now_ms() override { return ::now_ms(); }
  std::uint64_t uptime_ms() override { return ::uptime_ms() * scale_; }
  void sleep_for(std::chrono::milliseconds d) override {
    std::this_thread::sleep_for(d / static_cast<long>(scale_));
  }

 private:
  std::uint64_t scale_;
};

Clock* make_clock() {
  const char* v = std::getenv("TLP_TEST_TIME_SCALE");
  const long scale = v != nullptr ? std::atol(v) : 1;
  if (scale > 1) return new ScaledClock(static_cast<std::uint64_t>(scale));
  return new SystemClock;
}
#else
Clock* make_clock() {
  return new SystemClock;
}
#endif

}  // namespace

Clock& watchdog_clock() {
  // Lives as long as the process: the watchdog thread uses it until the process ends.
  static Clock* clock = make_clock();
  return *clock;
}

}  // namespace shell
