#include "session_windows/window_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"
#include "shell/shell_app.h"
#include "support/log_capture.h"

namespace session_windows {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A session window open for a target, a fake clock and the forced-close threads kept for the test
// to run when it chooses.
struct CloseGuard : ::testing::Test {
  shell::ShellApp app{true, {"session-1", "session-2", "session-3", "session-4"}};
  SessionSlotTable table;
  FakeClock clock{0, 10'000};
  std::vector<std::function<void()>> threads;
  CloseGuardServices services{
      clock, [this](std::function<void()> body) { threads.push_back(std::move(body)); }};
  std::vector<std::string> crumbs;

  void SetUp() override {
    set_breadcrumb_sink([this](std::string_view t) { crumbs.emplace_back(t); });
    SessionSlotClaim c;
    c.targetId = "111";
    ASSERT_TRUE(open_session_slot(table, app.handle(), c));
    crumbs.clear();
  }
  void TearDown() override { set_breadcrumb_sink(nullptr); }

  void guard(bool on) {
    table.with_slots([&](SlotArray& s) { s[0].close_guard = on; });
  }
  void click() { handle_session_window_close(table, app.handle(), "session-1", services); }
  bool claimed() {
    return table.with_slots([](SlotArray& s) { return s[0].claim.has_value(); });
  }
  bool take_click() {
    return table.with_slots([](SlotArray& s) {
      return std::exchange(s[0].close_requested_at, std::nullopt).has_value();
    });
  }
  bool window_visible() { return app.window("session-1").visible; }
};

TEST_F(CloseGuard, WithoutTheGuardTheWindowClosesAtOnce) {
  LogCapture log;
  click();
  EXPECT_FALSE(window_visible());
  EXPECT_FALSE(claimed());
  EXPECT_TRUE(threads.empty());
  EXPECT_THAT(log.records(),
              Contains("INFO tessaline_pro::session_windows: [5.170] session-1 : fenêtre fermée "
                       "(X) → session raccrochée, slot libéré"));
  EXPECT_EQ(crumbs, std::vector<std::string>{"session-1 : fenêtre fermée (X)"});
}

TEST_F(CloseGuard, AFreeSlotClosesAtOnceEvenWithTheGuardLeftOn) {
  table.with_slots([](SlotArray& s) {
    s[0].claim.reset();
    s[0].close_guard = true;
  });
  click();
  EXPECT_FALSE(window_visible());
  EXPECT_TRUE(threads.empty());
}

TEST_F(CloseGuard, AnUntakenClickClosesThreeSecondsLaterWithTheWarning) {
  guard(true);
  click();
  EXPECT_TRUE(window_visible());
  EXPECT_TRUE(claimed());
  ASSERT_EQ(threads.size(), 1u);
  LogCapture log;
  threads[0]();
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{3000ms});
  EXPECT_FALSE(window_visible());
  EXPECT_FALSE(claimed());
  EXPECT_THAT(log.records(), Contains("WARN tessaline_pro::session_windows: [5.170] session-1 : X "
                                      "sans relève du JS depuis 3 s → fermeture d'office"));
}

TEST_F(CloseGuard, AClickTakenInTimeIsNotForcedAndALaterClickWaitsAfresh) {
  guard(true);
  click();
  clock.advance(1s);
  EXPECT_TRUE(take_click());
  threads[0]();  // wakes 3 s after the click: nothing pending
  EXPECT_TRUE(window_visible());
  EXPECT_TRUE(claimed());

  click();  // a fresh wait starts from this click
  ASSERT_EQ(threads.size(), 2u);
  clock.advance(1s);
  // The first thread would find this click only 1 s old had it woken now.
  LogCapture log;
  table.with_slots([](SlotArray& s) { ASSERT_TRUE(s[0].close_requested_at); });
  threads[1]();
  EXPECT_FALSE(window_visible()) << "untaken 4 s after the second click";
}

TEST_F(CloseGuard, ASecondClickKeepsTheFirstTimeAndOneThreeSecondsLaterClosesAtOnce) {
  guard(true);
  click();
  const auto first = table.with_slots([](SlotArray& s) { return *s[0].close_requested_at; });
  clock.advance(1s);
  click();
  EXPECT_EQ(threads.size(), 2u) << "each pending click starts a thread";
  EXPECT_EQ(table.with_slots([](SlotArray& s) { return *s[0].close_requested_at; }), first);
  EXPECT_TRUE(window_visible());
  clock.advance(2s);
  click();  // 3 s after the first
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_FALSE(window_visible());
  EXPECT_FALSE(claimed());
  LogCapture log;
  for (auto& t : threads) t();
  EXPECT_THAT(log.records(), Not(Contains(HasSubstr("fermeture d'office"))))
      << "the freed slot leaves the threads nothing to do";
}

TEST_F(CloseGuard, AClockThatWentBackwardsWaitsForTheThread) {
  guard(true);
  clock.advance(5s);
  click();
  table.with_slots(
      [](SlotArray& s) { s[0].close_requested_at = *s[0].close_requested_at + 60'000; });
  click();
  EXPECT_TRUE(window_visible());
  EXPECT_EQ(threads.size(), 2u);
}

}  // namespace
}  // namespace session_windows
