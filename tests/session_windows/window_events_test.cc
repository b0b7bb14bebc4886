#include "session_windows/window_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "files/files_fixture.h"
#include "platform/testing/fake_clock.h"
#include "shell/shell_app.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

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
  std::vector<std::string> crumbs;
  SessionSlotTable table{[this](std::string_view t) { crumbs.emplace_back(t); }};
  FakeClock clock{0, 10'000};
  std::deque<std::function<void()>> threads;
  struct Question {
    AskTaken taken;
    AskAnswer answer;
  };
  std::vector<Question> questions;
  AskPage ask = [this](const framework::AppHandle&, const std::string&, AskTaken taken,
                       AskAnswer answer) {
    questions.push_back({std::move(taken), std::move(answer)});
  };
  CloseGuardServices services{
      clock, [this](std::function<void()> body) { threads.push_back(std::move(body)); }, ask};

  void SetUp() override {
    SessionSlotClaim c;
    c.targetId = "111";
    ASSERT_TRUE(open_session_slot(table, app.handle(), c));
    crumbs.clear();
  }

  void guard(bool on) {
    table.with_slots([&](SlotArray& s) { s[0].close_guard = on; });
  }
  void click() { handle_session_window_close(table, app.handle(), "session-1", services); }
  bool claimed() {
    return table.with_slots([](SlotArray& s) { return s[0].claim.has_value(); });
  }
  bool take_click() {
    return table.with_slots([](SlotArray& s) { return take_close_click(s[0]); });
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

TEST_F(CloseGuard, ClicksTakenInTimeAreNeverForced) {
  guard(true);
  click();
  clock.advance(1s);
  EXPECT_TRUE(take_click());
  clock.advance(1s);
  click();  // 2 s after the taken one: handed to the page again
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_TRUE(window_visible());
  EXPECT_TRUE(take_click());
  for (auto& t : threads) t();  // each wakes 3 s after its click: nothing pending
  EXPECT_TRUE(window_visible());
  EXPECT_TRUE(claimed());
}

// A page that takes each click and never acts on it keeps its window no longer than the rules of
// an unanswered click allow: a click 3 s or more after the first one it took closes at once.
TEST_F(CloseGuard, APageThatTakesClicksAndNeverActsLosesTheWindowOnALaterClick) {
  guard(true);
  click();
  ASSERT_TRUE(take_click());
  clock.advance(1s);
  click();
  ASSERT_TRUE(take_click()) << "a click under 3 s after the taken one is handed to the page";
  for (auto& t : threads) t();  // each finds its click taken
  EXPECT_TRUE(window_visible());
  LogCapture log;
  click();  // more than 3 s after the first taken click
  EXPECT_FALSE(window_visible());
  EXPECT_FALSE(claimed());
  EXPECT_THAT(log.records(),
              Contains("INFO tessaline_pro::session_windows: [5.170] session-1 : fenêtre fermée "
                       "(X) → session raccrochée, slot libéré"));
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

// A clock whose sleeps pass in 100 ms ticks, each tick running `on_tick`: what happens while a
// forced-close thread sleeps (chunks of a moving transfer, the technician's answer, another click).
class TickingClock final : public Clock {
 public:
  FakeClock inner{0, 10'000};
  std::function<void()> on_tick;
  std::uint64_t now_ms() override { return inner.now_ms(); }
  std::uint64_t uptime_ms() override { return inner.uptime_ms(); }
  void sleep_for(std::chrono::milliseconds d) override {
    for (auto left = d; left > 0ms; left -= 100ms) {
      inner.advance(std::min(left, std::chrono::milliseconds(100ms)));
      if (on_tick) on_tick();
    }
  }
};

// One close click on a guarded window (or not), times in ms from that click.
struct TransferCase {
  const char* name = "";
  bool guarded = false;                       // the page declared a transfer (asked for the guard)
  std::optional<int> last_chunk_before = {};  // a chunk seen this long before the click
  std::optional<int> moves_until = {};        // chunks keep coming after the click until then
  std::optional<int> taken_at = {};           // when the page took the program's question
  std::optional<nlohmann::json> answer = {};  // what the page answers that question …
  int answer_at = 0;                          // … and when
  std::optional<int> second_click_at = {};
  bool asked = false;                 // the program asked the page to confirm
  std::optional<int> closed_at = {};  // when the window was hidden and its slot freed; none: kept
};

const TransferCase kTransferCases[] = {
    {.name = "no transfer declared: the click closes at once, chunks or not",
     .guarded = false,
     .last_chunk_before = 0,
     .moves_until = 60'000,
     .asked = false,
     .closed_at = 0},
    {.name = "declared, no chunk ever seen: forced close after 3 s",
     .guarded = true,
     .asked = false,
     .closed_at = 3000},
    {.name = "declared, last chunk 11 s before the click (stalled): forced close after 3 s",
     .guarded = true,
     .last_chunk_before = 11'000,
     .asked = false,
     .closed_at = 3000},
    {.name = "moving, the page takes the question, the transfer stops: kept until stay",
     .guarded = true,
     .last_chunk_before = 0,
     .moves_until = 1000,
     .taken_at = 200,
     .answer = nlohmann::json("stay"),
     .answer_at = 20'000,
     .asked = true,
     .closed_at = std::nullopt},
    {.name = "moving, the page takes the question, the transfer stops: closed on leave at 20 s",
     .guarded = true,
     .last_chunk_before = 0,
     .moves_until = 1000,
     .taken_at = 200,
     .answer = nlohmann::json("leave"),
     .answer_at = 20'000,
     .asked = true,
     .closed_at = 20'000},
    {.name = "moving, the page takes the question, the transfer stops, its viewer goes (null) at "
             "15 s: the forced close then",
     .guarded = true,
     .last_chunk_before = 0,
     .moves_until = 1000,
     .taken_at = 200,
     .answer = nlohmann::json(nullptr),
     .answer_at = 15'000,
     .asked = true,
     .closed_at = 15'000},
    {.name = "stalled since 8 s before the click, the page takes the question only at 5 s: "
             "forced close after 3 s",
     .guarded = true,
     .last_chunk_before = 8000,
     .taken_at = 5000,
     .asked = true,
     .closed_at = 3000},
    {.name = "the page took the question, a second click 4 s after the first: closed at once",
     .guarded = true,
     .last_chunk_before = 0,
     .taken_at = 200,
     .second_click_at = 4000,
     .asked = true,
     .closed_at = 4000},
    {.name = "moving, unanswered: kept while it moves, closed 10 s after its last chunk",
     .guarded = true,
     .last_chunk_before = 0,
     .moves_until = 60'000,
     .asked = true,
     .closed_at = 70'000},
    {.name = "moving, the page stalls 2 s after the click: closed 10 s later",
     .guarded = true,
     .last_chunk_before = 0,
     .moves_until = 2000,
     .asked = true,
     .closed_at = 12'000},
    {.name = "moving, the page could not ask: kept while it moves",
     .guarded = true,
     .last_chunk_before = 0,
     .moves_until = 10'000,
     .answer = nlohmann::json(nullptr),
     .answer_at = 100,
     .asked = true,
     .closed_at = 20'000},
    {.name = "moving, confirmed (leave) after 5 s: closed then",
     .guarded = true,
     .last_chunk_before = 0,
     .moves_until = 60'000,
     .answer = nlohmann::json("leave"),
     .answer_at = 5000,
     .asked = true,
     .closed_at = 5000},
    {.name = "moving, cancelled (stay) after 5 s: kept, the transfer goes on",
     .guarded = true,
     .last_chunk_before = 0,
     .moves_until = 60'000,
     .answer = nlohmann::json("stay"),
     .answer_at = 5000,
     .asked = true,
     .closed_at = std::nullopt},
    {.name = "moving, a second click 4 s after the first: closed at once",
     .guarded = true,
     .last_chunk_before = 0,
     .moves_until = 60'000,
     .second_click_at = 4000,
     .asked = true,
     .closed_at = 4000},
    {.name = "moving, a second click 1 s after the first: still kept while it moves",
     .guarded = true,
     .last_chunk_before = 0,
     .moves_until = 20'000,
     .second_click_at = 1000,
     .asked = true,
     .closed_at = 30'000},
};

struct CloseGuardDuringTransfer : CloseGuard {
  TickingClock ticking;
  CloseGuardServices moving_services{
      ticking, [this](std::function<void()> body) { threads.push_back(std::move(body)); }, ask};
};

TEST_F(CloseGuardDuringTransfer, TheRulesOfAClickWhileATransferIsDeclared) {
  for (const TransferCase& c : kTransferCases) {
    SCOPED_TRACE(c.name);
    table.reset("session-1");
    threads.clear();
    questions.clear();
    SessionSlotClaim claim;
    claim.targetId = "111";
    ASSERT_TRUE(open_session_slot(table, app.handle(), claim));
    guard(c.guarded);
    const std::uint64_t t0 = ticking.uptime_ms() + 10'000;
    ticking.inner.advance(10s);
    if (c.last_chunk_before) note_transfer_chunk(table, "session-1", t0 - *c.last_chunk_before);
    const auto since_click = [&] { return static_cast<int>(ticking.uptime_ms() - t0); };
    const auto click_now = [&] {
      handle_session_window_close(table, app.handle(), "session-1", moving_services);
    };
    std::optional<int> closed_at = {};
    bool took = false;
    bool answered = false;
    bool clicked_again = false;
    ticking.on_tick = [&] {
      const int t = since_click();
      if (c.moves_until && t <= *c.moves_until) note_transfer_chunk(table, "session-1", t0 + t);
      if (c.taken_at && !took && t >= *c.taken_at && !questions.empty()) {
        took = true;
        questions.front().taken(true);
      }
      if (c.answer && !answered && t >= c.answer_at && !questions.empty()) {
        answered = true;
        questions.front().answer(*c.answer);
      }
      if (c.second_click_at && !clicked_again && t >= *c.second_click_at) {
        clicked_again = true;
        click_now();
      }
      if (!closed_at && !claimed()) closed_at = t;
    };
    click_now();
    if (!claimed()) closed_at = 0;
    while (!threads.empty()) {
      auto thread = std::move(threads.front());
      threads.pop_front();
      thread();
      if (!closed_at && !claimed()) closed_at = since_click();
    }
    ticking.on_tick = nullptr;
    EXPECT_EQ(!questions.empty(), c.asked);
    EXPECT_EQ(closed_at, c.closed_at);
    EXPECT_EQ(window_visible(), !c.closed_at.has_value());
  }
}

TEST_F(CloseGuard, AnAnswerForAnEarlierOpeningOfTheSlotChangesNothing) {
  guard(true);
  note_transfer_chunk(table, "session-1", clock.uptime_ms());
  click();
  ASSERT_EQ(questions.size(), 1u);
  // The slot is freed and opened again for the same target before the technician answers.
  table.reset("session-1");
  SessionSlotClaim c;
  c.targetId = "111";
  ASSERT_TRUE(open_session_slot(table, app.handle(), c));
  questions[0].taken(true);
  questions[0].answer(nlohmann::json("leave"));
  EXPECT_TRUE(window_visible());
  EXPECT_TRUE(claimed());
}

TEST_F(CloseGuard, ChunksOfOtherWindowsAreNotTheSessionWindowsTransfer) {
  guard(true);
  note_transfer_chunk(table, "main", clock.uptime_ms());
  note_transfer_chunk(table, "session-2", clock.uptime_ms());
  click();
  EXPECT_TRUE(questions.empty());
  threads[0]();
  EXPECT_FALSE(window_visible());
}

// The bytes of a session window's transfer take one of three roads through the shell's commands,
// and each counts the transfer as moving: a click then asks the technician, where without them it
// is left to the forced close.
TEST(CloseGuardRoads, EachRoadOfTheWindowsBytesCountsItsTransferAsMoving) {
  files::FilesFixture f({"session-1"});
  files::HeldIntake held;
  f.app().handle().manage(held.intake());
  f.app().handle().manage(SessionSlotTable());
  const std::string source = (f.home() / "source.bin").string();
  write_file(source, "abcdef");
  const auto opened = [&](const std::string& id) {
    return f.call("ft_open_write", {{"transferId", id}, {"filename", id}, {"hostSide", false}},
                  "session-1")
               .substr(0, 2) == "ok";
  };
  struct Road {
    const char* name;
    std::function<void()> move;
    bool asked;
  };
  const Road roads[] = {
      {"no bytes", [] {}, false},
      {"a chunk read through a call",
       [&] {
         EXPECT_EQ(f.call("ft_read_chunk",
                          {{"path", source}, {"offset", 0}, {"len", 3}, {"hostSide", false}},
                          "session-1"),
                   "ok \"YWJj\"");
       },
       true},
      {"a chunk written through a call",
       [&] {
         ASSERT_TRUE(opened("w1"));
         EXPECT_EQ(f.call("ft_write_chunk",
                          {{"transferId", "w1"}, {"dataB64", "YWJj"}, {"hostSide", false}},
                          "session-1"),
                   "ok null");
       },
       true},
      {"a body posted to the write intake (a download)",
       [&] {
         ASSERT_TRUE(opened("i1"));
         ASSERT_EQ(f.call("ft_write_intake", {{"transferId", "i1"}, {"hostSide", false}},
                          "session-1"),
                   "ok \"http://127.0.0.1:1/intake/session-1-1\"");
         EXPECT_TRUE(held.post("abc"));
       },
       true},
  };
  SystemClock clock;
  std::vector<std::function<void()>> threads;
  int asked = 0;
  const CloseGuardServices services{
      clock, [&](std::function<void()> body) { threads.push_back(std::move(body)); },
      [&](const framework::AppHandle&, const std::string&, AskTaken, AskAnswer) { ++asked; }};
  SessionSlotTable& table = *f.app().handle().state<SessionSlotTable>();
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    SessionSlotClaim claim;
    claim.targetId = "111";
    ASSERT_TRUE(open_session_slot(table, f.app().handle(), claim));
    table.with_slots([](SlotArray& s) { s[0].close_guard = true; });
    asked = 0;
    road.move();
    handle_session_window_close(table, f.app().handle(), "session-1", services);
    EXPECT_EQ(asked, road.asked ? 1 : 0);
    EXPECT_EQ(threads.size(), 1u);
    threads.clear();
    table.reset("session-1");
  }
  for (const char* id : {"w1", "i1"}) f.call("ft_abort_write", {{"transferId", id}});
}

}  // namespace
}  // namespace session_windows
