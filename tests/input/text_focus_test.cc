#include "input/text_focus.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <thread>

#include "input/x11/atspi_focus_probe.h"
#include "support/log_capture.h"

using namespace input;
using std::chrono::milliseconds;

namespace {

// Wall-clock time that the test sets, forward or back.
class SettableClock final : public Clock {
 public:
  std::uint64_t now = 1'700'000'000'000;
  std::uint64_t now_ms() override { return now; }
  std::uint64_t uptime_ms() override { return 0; }
  void sleep_for(milliseconds) override {}
};

class FakeFocusProbe final : public FocusProbe {
 public:
  bool has_caret = false;
  std::optional<FocusedElement> element;
  bool elevated = false;
  int element_queries = 0;
  int elevation_queries = 0;
  bool caret() override { return has_caret; }
  std::optional<FocusedElement> focused_element() override {
    ++element_queries;
    return element;
  }
  bool foreground_elevated() override {
    ++elevation_queries;
    return elevated;
  }
};

FocusedElement of(std::optional<FocusControl> control, bool value = false, bool writable = false,
                  bool text = false) {
  return {control, value, writable, text};
}

}  // namespace

TEST(TextFocusVerdict, Table) {
  struct Case {
    std::string_view name;
    bool caret;
    std::optional<FocusedElement> element;
    bool elevated;
    bool want;
    bool asks_elevation;
  };
  const Case kCases[] = {
      {"caret alone", true, std::nullopt, false, true, false},
      {"no element, no caret", false, std::nullopt, true, false, false},
      {"read-only Edit", false, of(FocusControl::Edit, true, false, true), false, true, false},
      {"Document", false, of(FocusControl::Document), false, true, false},
      {"other with writable value", false, of(FocusControl::Other, true, true), false, true, false},
      {"other with read-only value", false, of(FocusControl::Other, true, false), false, false,
       false},
      {"other with text only", false, of(FocusControl::Other, false, false, true), false, false,
       false},
      {"type unknown, writable value", false, of(std::nullopt, true, true), false, true, false},
      {"bare Pane, not elevated", false, of(FocusControl::Pane), false, false, true},
      {"bare Pane, elevated", false, of(FocusControl::Pane), true, true, true},
      {"Pane with text, elevated", false, of(FocusControl::Pane, false, false, true), true, false,
       false},
      {"Pane with read-only value, elevated", false, of(FocusControl::Pane, true, false), true,
       false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    EXPECT_EQ(text_focus_verdict(c.caret, c.element,
                                 [&] {
                                   ++asked;
                                   return c.elevated;
                                 }),
              c.want);
    EXPECT_EQ(asked > 0, c.asks_elevation);
  }
}

TEST(TextFocusVerdict, AtspiRoles) {
  struct Case {
    AtspiRole role;
    FocusControl want;
  };
  const Case kCases[] = {
      {ATSPI_ROLE_ENTRY, FocusControl::Edit},
      {ATSPI_ROLE_PASSWORD_TEXT, FocusControl::Edit},
      {ATSPI_ROLE_TEXT, FocusControl::Edit},
      {ATSPI_ROLE_DOCUMENT_FRAME, FocusControl::Document},
      {ATSPI_ROLE_DOCUMENT_WEB, FocusControl::Document},
      {ATSPI_ROLE_DOCUMENT_TEXT, FocusControl::Document},
      {ATSPI_ROLE_PANEL, FocusControl::Pane},
      {ATSPI_ROLE_FILLER, FocusControl::Pane},
      {ATSPI_ROLE_PUSH_BUTTON, FocusControl::Other},
      {ATSPI_ROLE_LABEL, FocusControl::Other},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    EXPECT_EQ(focus_control_for_atspi_role(c.role), c.want);
  }
}

TEST(TextFocusTracker, ActivityWindow) {
  struct Case {
    std::string_view name;
    std::uint64_t now;
    std::uint64_t last;
    bool active;
  };
  const Case kCases[] = {
      {"no query yet", 10'000, 0, false},
      {"just asked", 10'000, 10'000, true},
      {"2999 ms ago", 12'999, 10'000, true},
      {"3000 ms ago", 13'000, 10'000, false},
      {"clock set back", 9'000, 10'000, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(focus_tick_active(c.now, c.last), c.active);
  }
}

TEST(TextFocusTracker, TicksFollowTheQueries) {
  SettableClock clock;
  FakeFocusProbe probe;
  probe.element = of(FocusControl::Edit);
  int spawned = 0;
  // The thread's body is kept, never run: the ticks run here.
  TextFocusTracker tracker(clock, [] { return std::unique_ptr<FocusProbe>(); },
                           [&](std::function<void()>) { return ++spawned, true; });

  tracker.tick(probe);  // before any query: idle
  EXPECT_EQ(probe.element_queries, 0);
  EXPECT_FALSE(tracker.query());  // the first answer precedes any tick
  tracker.tick(probe);
  EXPECT_TRUE(tracker.query());

  probe.element = of(FocusControl::Other);
  clock.now += 3000;
  tracker.tick(probe);  // 3000 ms after the last query: idle, the flag stays
  EXPECT_EQ(probe.element_queries, 1);
  EXPECT_TRUE(tracker.query());  // the value of the last active tick
  tracker.tick(probe);
  EXPECT_FALSE(tracker.query());

  probe.element = of(FocusControl::Document);
  clock.now -= 60'000;
  tracker.tick(probe);  // the clock went back: still active
  EXPECT_TRUE(tracker.query());
  EXPECT_EQ(spawned, 1);
}

TEST(TextFocusTracker, StoppedThreadEndsAfterItsTick) {
  SettableClock clock;
  std::thread thread;
  TextFocusTracker tracker(
      clock,
      [] {
        auto probe = std::make_unique<FakeFocusProbe>();
        probe->element = of(FocusControl::Edit);
        return std::unique_ptr<FocusProbe>(std::move(probe));
      },
      [&](std::function<void()> body) {
        thread = std::thread(std::move(body));
        return true;
      });
  // The thread's ticks set the flag while the queries keep coming.
  while (!tracker.query()) std::this_thread::yield();
  tracker.stop();
  thread.join();  // returns once the loop has seen the stop
}

TEST(TextFocusTracker, RefusedThreadIsLoggedOnceAndTheAnswerStaysFalse) {
  LogCapture log;
  SettableClock clock;
  int spawned = 0;
  TextFocusTracker tracker(clock, [] { return std::unique_ptr<FocusProbe>(); },
                           [&](std::function<void()>) { return ++spawned, false; });
  EXPECT_FALSE(tracker.query());
  EXPECT_FALSE(tracker.query());
  EXPECT_EQ(spawned, 1);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].starts_with(
      "WARN tessaline_pro::focus: impossible de démarrer le fil uia-text-focus: "))
      << records[0];
}
