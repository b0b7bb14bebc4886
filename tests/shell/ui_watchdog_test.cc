#include "shell/ui_watchdog.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"
#include "shell/ui_freeze_diag.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ui_watchdog {
namespace {

using namespace std::chrono_literals;

struct RecordingServices : WatchdogServices {
  bool suspended = false;
  bool supervisor = false;
  bool expects = false;
  std::vector<std::uint64_t> reports;
  std::vector<std::pair<std::string, int>> relaunches;
  std::vector<int> exits;
  bool session_suspended() override { return suspended; }
  bool supervisor_parent() override { return supervisor; }
  bool expects_online() override { return expects; }
  void write_freeze_report(std::uint64_t s) override { reports.push_back(s); }
  void request_relaunch(const std::string& r, int c) override { relaunches.emplace_back(r, c); }
  void flush_and_exit(int code) override { exits.push_back(code); }
};

class UiWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_DATA_HOME", data_.path().c_str()); }
  // Runs ticks of 10 s until `until_ms` of uptime, calling `each` before every tick.
  void run_until(UiWatchdogLoop& loop, std::uint64_t until_ms,
                 const std::function<void()>& each = [] {}) {
    while (clock_.uptime_ms() + 10'000 <= until_ms) {
      clock_.advance(10s);
      each();
      if (!loop.tick()) return;
    }
  }
  TempDir data_;
  ScopedEnv env_;
  FakeClock clock_{1'700'000'000'000, 0};
  UiHealth health_;
  RecordingServices services_;
};

TEST_F(UiWatchdogTest, SteadyHeartbeatsGiveNoVerdict) {
  UiWatchdogLoop loop(clock_, health_, services_);
  run_until(loop, 600'000, [&] { health_.last_heartbeat_ms = clock_.uptime_ms(); });
  EXPECT_TRUE(services_.relaunches.empty());
  EXPECT_TRUE(services_.reports.empty());
}

TEST_F(UiWatchdogTest, SilenceOverTwoMinutesReportsAndAsks75) {
  UiWatchdogLoop loop(clock_, health_, services_);
  clock_.advance(10s);
  health_.last_heartbeat_ms = clock_.uptime_ms();  // 10 s
  run_until(loop, 130'000);
  EXPECT_TRUE(services_.relaunches.empty()) << "exactly 120 s of silence is not yet silence";
  run_until(loop, 140'000);
  ASSERT_EQ(services_.relaunches.size(), 1u);
  EXPECT_EQ(services_.relaunches[0],
            std::make_pair(std::string("interface muette depuis 130 s (renderer figé ?)"), 75));
  EXPECT_EQ(services_.reports, std::vector<std::uint64_t>{130});
}

TEST_F(UiWatchdogTest, NoHeartbeatAsks76ThreeRunsInARow) {
  for (std::uint32_t run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    FakeClock clock(0, 0);
    RecordingServices services;
    UiHealth health;
    UiWatchdogLoop loop(clock, health, services);
    for (int i = 0; i < 19; ++i) {
      clock.advance(10s);
      loop.tick();
    }
    EXPECT_EQ(services.relaunches.size(), run < 3 ? 1u : 0u);
    if (run < 3) {
      EXPECT_EQ(services.relaunches[0].second, 76);
    }
    EXPECT_EQ(read_exit_counter(kUiNeverLoadedExits), std::min<std::uint32_t>(run + 1, 3));
  }
  // The first heartbeat of a later run resets the counter.
  record_heartbeat(health_, "main", std::nullopt, 5);
  EXPECT_EQ(read_exit_counter(kUiNeverLoadedExits), 0u);
}

TEST_F(UiWatchdogTest, NeverOnlineExits77OnceWithSupervisorAndStoredIdentity) {
  struct Case {
    std::string_view name;
    bool supervisor, expects, online_at_90s;
    std::uint32_t counter;
    std::vector<int> want_exits;
  };
  const Case kCases[] = {
      {"exits", true, true, false, 0, {77}},
      {"online at 90 s", true, true, true, 0, {}},
      {"no supervisor", false, true, false, 0, {}},
      {"nothing stored", true, false, false, 0, {}},
      {"already relaunched once", true, true, false, 1, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    delete_exit_counter(kHostNeverOnlineExits);
    for (std::uint32_t i = 0; i < c.counter; ++i) increment_exit_counter(kHostNeverOnlineExits);
    FakeClock clock(0, 0);
    RecordingServices services;
    services.supervisor = c.supervisor;
    services.expects = c.expects;
    UiHealth health;
    health.last_heartbeat_ms = 1;
    UiWatchdogLoop loop(clock, health, services);
    for (int i = 0; i < 12 && services.exits.empty(); ++i) {
      clock.advance(10s);
      health.last_heartbeat_ms = clock.uptime_ms();
      if (c.online_at_90s && clock.uptime_ms() == 90'000) {
        record_signaling_state(health, "main", true, clock.uptime_ms());
      }
      loop.tick();
    }
    EXPECT_EQ(services.exits, c.want_exits);
    if (!c.want_exits.empty()) {
      EXPECT_EQ(clock.uptime_ms(), 100000u);
    }
  }
}

TEST_F(UiWatchdogTest, AGapRestartsTheClocksWithoutAVerdict) {
  UiWatchdogLoop loop(clock_, health_, services_);
  clock_.advance(10s);
  health_.last_heartbeat_ms = clock_.uptime_ms();
  loop.tick();
  clock_.advance(300s);  // the machine slept
  loop.tick();
  EXPECT_TRUE(services_.relaunches.empty());
  run_until(loop, 430'000);
  EXPECT_TRUE(services_.relaunches.empty()) << "silence counts from the gap's tick";
  run_until(loop, 440'000);
  EXPECT_EQ(services_.relaunches.size(), 1u);
}

TEST_F(UiWatchdogTest, SuspendedSessionGivesNoVerdict) {
  services_.suspended = true;
  UiWatchdogLoop loop(clock_, health_, services_);
  run_until(loop, 1'000'000);
  EXPECT_TRUE(services_.relaunches.empty());
  services_.suspended = false;
  run_until(loop, 1'180'000);
  EXPECT_TRUE(services_.relaunches.empty()) << "the clocks restart at the last suspended tick";
  run_until(loop, 1'190'000);
  EXPECT_EQ(services_.relaunches.size(), 1u);
}

TEST_F(UiWatchdogTest, ReloadAtMostOnceEvery300s) {
  int reloads = 0;
  std::vector<int> exits;
  Relauncher r(clock_, false, {[] {}, [&](int c) { exits.push_back(c); }, [&] { ++reloads; }});
  r.request("a", 75);
  clock_.advance(299s);
  r.request("b", 75);
  EXPECT_EQ(reloads, 1);
  clock_.advance(1s);
  r.request("c", 75);
  EXPECT_EQ(reloads, 2);
  EXPECT_TRUE(exits.empty());

  int flushed = 0;
  Relauncher sup(clock_, true, {[&] { ++flushed; }, [&](int c) { exits.push_back(c); }, [] {}});
  sup.request("x", 76);
  EXPECT_EQ(flushed, 1);
  EXPECT_EQ(exits, std::vector<int>{76});
}

TEST(UiWatchdog, ExitCounterText) {
  struct Case { std::string_view text; std::uint32_t want; };
  const Case kCases[] = {{"2", 2}, {" 2 \n", 2}, {"+7", 7}, {"-1", 0}, {"3a", 0}, {"", 0},
                         {"+", 0}, {"4294967295", 4294967295u}, {"4294967296", 0}};
  for (const auto& c : kCases) EXPECT_EQ(parse_exit_counter(c.text), c.want) << c.text;
}

TEST(UiWatchdog, OnlyMainCountsAndDiagIsClipped) {
  UiHealth health;
  record_heartbeat(health, "chat", std::nullopt, 100);
  record_signaling_state(health, "chat", true, 100);
  record_signaling_state(health, "main", false, 100);
  EXPECT_EQ(health.last_heartbeat_ms, 0u);
  EXPECT_EQ(health.host_online_at_ms, 0u);
  record_heartbeat(health, "main", nlohmann::ordered_json(std::string(399, 'x')), 0);
  EXPECT_EQ(health.last_heartbeat_ms, 1u);
  const auto ring = ui_freeze_diag::heartbeats();
  ASSERT_FALSE(ring.empty());
  EXPECT_EQ(ring.back().text, std::string(1, '"') + std::string(399, 'x') + "…");
  record_heartbeat(health, "main", nlohmann::ordered_json(), 2);
  EXPECT_EQ(ui_freeze_diag::heartbeats().back().text, "(sans état)");
  for (int i = 0; i < 20; ++i) record_heartbeat(health, "main", std::nullopt, 10 + i);
  EXPECT_EQ(ui_freeze_diag::heartbeats().size(), 13u);
}

TEST(UiWatchdog, SupervisorParent) {
  const std::vector<ProcessEntry> snapshot = {
      {"tlp-supervisor", 10, 1}, {"tessaline-fieldassist", 20, 10}, {"bash", 30, 1},
      {"tessaline-fieldassist", 40, 30}, {"TLP-Supervisor", 50, 1}, {"tessaline-fieldassist", 60, 50}};
  EXPECT_TRUE(is_supervisor_parent_in(snapshot, 20));
  EXPECT_FALSE(is_supervisor_parent_in(snapshot, 40));
  EXPECT_TRUE(is_supervisor_parent_in(snapshot, 60));
  EXPECT_FALSE(is_supervisor_parent_in(snapshot, 99));
}

}  // namespace
}  // namespace ui_watchdog
