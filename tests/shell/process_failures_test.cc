#include "shell/process_failures.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::vector<std::pair<std::string, int>> relaunches;
  int reloads = 0;
  bool reload_fails = false;
  int ends = 0;
};

ProcessFailureHandler make(FakeClock& clock, Recorder& r) {
  return ProcessFailureHandler(
      clock, [&r](const std::string& reason, int code) { r.relaunches.emplace_back(reason, code); },
      [&r]() -> Result<void> {
        ++r.reloads;
        if (r.reload_fails) return fail("E_FAIL");
        return {};
      },
      [&r] { ++r.ends; });
}

TEST(ProcessFailures, RendererExitsWithinTenMinutes) {
  FakeClock clock(0, 1000);
  Recorder r;
  auto h = make(clock, r);
  for (int i = 0; i < 3; ++i) {
    h.on_process_failed(1, -1);
    clock.advance(100s);
  }
  EXPECT_EQ(r.reloads, 3);
  EXPECT_TRUE(r.relaunches.empty());
  h.on_process_failed(1, 0);  // 300 s after the first
  ASSERT_EQ(r.relaunches.size(), 1u);
  EXPECT_EQ(r.relaunches[0], std::make_pair(std::string("renderer mort 3 fois en 10 min"), 75));
  EXPECT_EQ(r.reloads, 3);
  clock.advance(300s);  // 600 s after the first: it leaves the window
  h.on_process_failed(1, 0);
  EXPECT_EQ(r.reloads, 4);
}

TEST(ProcessFailures, BrowserExitAndRefusedReload) {
  FakeClock clock;
  Recorder r;
  auto h = make(clock, r);
  h.on_process_failed(2, 0);
  h.on_process_failed(6, 0);
  EXPECT_TRUE(r.relaunches.empty());
  h.on_process_failed(1, 0);
  EXPECT_EQ(r.ends, 0);
  // A browser that died ends the process, after the relaunch request.
  h.on_process_failed(0, static_cast<std::int32_t>(0xC0000005));
  EXPECT_EQ(r.ends, 1);
  r.reload_fails = true;
  h.on_process_failed(1, 0);
  ASSERT_EQ(r.relaunches.size(), 2u);
  EXPECT_EQ(r.relaunches[0].first, "processus navigateur WebView2 sorti");
  EXPECT_EQ(r.relaunches[1].first, "renderer sorti, Reload() refusé (E_FAIL)");
  EXPECT_EQ(r.ends, 1);
}

}  // namespace
}  // namespace shell
