#include "supervisor/session_lock_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/logind_session_source.h"
#include "platform/named_thread.h"
#include "platform/session_lock.h"
#include "platform/testing/fake_session_source.h"
#include "shell/shell_app.h"
#include "support/mock_logind.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace supervisor {
namespace {

using namespace std::chrono_literals;

// session-notify.log in a machine data folder of the test's own, its lines without their time.
class NotifyLog {
 public:
  NotifyLog() {
    env_.set("TLP_MACHINE_DATA_DIR", dir_.path().c_str());
    set_session_locked(false);
  }
  ~NotifyLog() { set_session_locked(false); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir_ / std::string(kNotifyLogFile)));
    for (std::string line; std::getline(in, line);) {
      const auto text = line.find("] ");
      EXPECT_TRUE(line.starts_with("[") && text != std::string::npos) << line;
      out.push_back(line.substr(text + 2));
    }
    return out;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

const std::string kLockLine =
    "WM_WTSSESSION_CHANGE: SESSION_LOCK → émet 'session-lock' + SESSION_LOCKED=true";
const std::string kUnlockLine =
    "WM_WTSSESSION_CHANGE: SESSION_UNLOCK → émet 'session-unlock' + SESSION_LOCKED=false";

TEST(SessionLockWatcher, NoticesSetTheFlagWriteTheLineAndTellThePages) {
  NotifyLog log;
  shell::ShellApp app;
  auto handle = app.handle();
  struct Step {
    int code;
    bool locked_after;
  };
  // A logon (5) changes nothing; a repeated lock is written and told again.
  const Step kSteps[] = {{7, true}, {5, true}, {8, false}, {7, true}, {7, true}, {2, true}};
  for (const Step& s : kSteps) {
    on_session_change(s.code, &handle);
    EXPECT_EQ(session_locked(), s.locked_after) << s.code;
  }
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             kLockLine, "WM_WTSSESSION_CHANGE: code 5 (ignoré)", kUnlockLine,
                             kLockLine, kLockLine, "WM_WTSSESSION_CHANGE: code 2 (ignoré)"}));
  std::vector<std::string> events;
  for (const auto& [name, payload] : app.fake().emitted()) {
    EXPECT_TRUE(payload.is_null()) << name;
    events.push_back(name);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"session-lock", "session-unlock", "session-lock",
                                              "session-lock"}));
}

TEST(SessionLockWatcher, LockBeforeTheHandleIsStoredEmitsNothing) {
  NotifyLog log;
  on_session_change(7, nullptr);
  EXPECT_TRUE(session_locked());
  EXPECT_EQ(log.lines(), std::vector<std::string>{kLockLine});
}

TEST(SessionLockWatcher, StepsOfTheWatcherAreWrittenDown) {
  struct Case {
    std::string_view name;
    Result<std::string> subscribed;
    Result<void> ended;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"no bus",
       fail("sd_bus_open_system a échoué: x — watcher inactif"),
       {},
       {"watcher Lock/Unlock : démarrage", "sd_bus_open_system a échoué: x — watcher inactif"}},
      {"listens then stops",
       std::string("logind OK — en écoute"),
       {},
       {"watcher Lock/Unlock : démarrage", "logind OK — en écoute", kLockLine,
        "watcher Lock/Unlock : arrêt"}},
      {"bus lost",
       std::string("logind OK — en écoute"),
       fail("sd_bus_process a échoué: y"),
       {"watcher Lock/Unlock : démarrage", "logind OK — en écoute", kLockLine,
        "sd_bus_process a échoué: y", "watcher Lock/Unlock : arrêt"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NotifyLog log;
    FakeSessionSource source;
    source.subscribe_result = c.subscribed;
    source.run_result = c.ended;
    source.codes = {7};
    run_session_lock_watcher(source, [](int code) { on_session_change(code, nullptr); });
    EXPECT_EQ(log.lines(), c.want);
    EXPECT_EQ(source.runs, c.subscribed ? 1 : 0);
  }
}

TEST(LockStateTracker, ReportsChangesOfStateOnly) {
  LockStateTracker t;
  EXPECT_EQ(t.locked(false), std::nullopt);  // unlocked at start
  EXPECT_EQ(t.locked(true), kSessionLock);
  EXPECT_EQ(t.locked(true), std::nullopt);  // the LockedHint that follows the Lock signal
  EXPECT_EQ(t.locked(false), kSessionUnlock);
  EXPECT_EQ(t.active(true), kSessionConsoleConnect);
  EXPECT_EQ(t.active(true), std::nullopt);
  EXPECT_EQ(t.active(false), kSessionConsoleDisconnect);
}

// The real source on a private system bus that carries logind's mock.
TEST(LogindSessionSource, FollowsTheSessionOnTheBus) {
  MockLogind logind;
  LogindSessionSource source(logind.session_id());
  auto listening = source.subscribe();
  ASSERT_TRUE(listening) << listening.error().text;
  EXPECT_TRUE(listening->ends_with("— en écoute")) << *listening;

  std::mutex mu;
  std::condition_variable seen;
  std::vector<int> codes;
  NamedThread runner("session-lock", [&](std::stop_token st) {
    auto r = source.run(
        [&](int code) {
          std::lock_guard lock(mu);
          codes.push_back(code);
          seen.notify_all();
        },
        st);
    EXPECT_TRUE(r) << r.error().text;
  });
  auto wait_for = [&](std::size_t n) {
    std::unique_lock lock(mu);
    return seen.wait_for(lock, 10s, [&] { return codes.size() >= n; });
  };
  logind.call_session("Lock");
  ASSERT_TRUE(wait_for(1));
  logind.call_session("SetLockedHint", {"true"});  // the same lock: no second code
  logind.call_session("Unlock");
  ASSERT_TRUE(wait_for(2));
  logind.call_session("SetLockedHint", {"false"});
  logind.call_session("SetLockedHint", {"true"});
  ASSERT_TRUE(wait_for(3));
  runner.request_stop();
  runner.join();
  EXPECT_EQ(codes, (std::vector<int>{7, 8, 7}));
}

TEST(LogindSessionSource, WithoutABus) {
  ScopedEnv env;
  env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tlp-test-bus");
  LogindSessionSource no_bus("s1");
  auto r = no_bus.subscribe();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("sd_bus_open_system a échoué: ") ||
              r.error().text.starts_with("GetSession(s1) a échoué: "))
      << r.error().text;
  EXPECT_TRUE(r.error().text.ends_with(" — watcher inactif")) << r.error().text;
}

}  // namespace
}  // namespace supervisor
