#include "command/jit_request_id.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"

namespace command {
namespace {

using namespace std::chrono_literals;

TEST(JitRequestIdsTest, BaseIsFixedAtTheFirstIdAndTheCounterIsHex) {
  FakeClock clock(1'700'000'000'000);  // 0x18bcfe56800
  JitRequestIds ids(clock);
  std::vector<std::string> got;
  for (int i = 0; i < 17; ++i) {
    got.push_back(ids.next());
    clock.advance(5ms);
  }
  EXPECT_EQ(got[0], "18bcfe56800-0");
  EXPECT_EQ(got[1], "18bcfe56800-1");
  EXPECT_EQ(got[10], "18bcfe56800-a");
  EXPECT_EQ(got[16], "18bcfe56800-10");
}

TEST(JitRequestIdsTest, SmallClockHasNoLeadingZeros) {
  FakeClock clock(0);
  JitRequestIds ids(clock);
  EXPECT_EQ(ids.next(), "0-0");
}

}  // namespace
}  // namespace command
