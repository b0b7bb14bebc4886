#include "supervisor/technician_session.h"

#include <gtest/gtest.h>

#include "shell/devtools_guard.h"
#include "shell/shell_app.h"
#include "supervisor/client_station.h"

namespace supervisor {
namespace {

TEST(TechnicianSession, ValidUntilTheExpirySecond) {
  TechnicianSessionSlot slot;
  EXPECT_EQ(slot.get(100), std::nullopt);
  slot.set("t1", 100);
  EXPECT_EQ(slot.get(99), "t1");
  EXPECT_EQ(slot.get(100), std::nullopt);  // at the expiry second: emptied
  EXPECT_EQ(slot.get(50), std::nullopt);   // and never given again
  slot.set("t2", 200);
  EXPECT_EQ(slot.get(150), "t2");
  slot.set("t3", 0);
  EXPECT_EQ(slot.get(0), std::nullopt);
  slot.clear();
  EXPECT_EQ(slot.get(0), std::nullopt);
}

TEST(TechnicianSession, CommandsLockTheProcessDown) {
  shell::ShellApp app;
  app.handle().manage(DevtoolsGuard{&shell::apply_devtools_guard});
  app.handle().manage(TechnicianSessionSlot());
  supervisor::g_client_station = false;

  for (const auto& bad :
       {framework::Json{{"token", "t"}, {"expiresAt", "1"}},
        framework::Json{{"token", "t"}, {"expiresAt", -1}},
        framework::Json{{"token", "t"}, {"expiresAt", 1.5}}, framework::Json{{"expiresAt", 1}}}) {
    EXPECT_TRUE(shell::show(app.call("technician_session_set", bad)).starts_with("error "))
        << bad.dump();
  }
  EXPECT_FALSE(supervisor::g_client_station.load());
  EXPECT_EQ(shell::show(app.call("technician_session_get")), "ok null");

  EXPECT_EQ(shell::show(app.call(
                "technician_session_set",
                framework::Json{{"token", "jwt-1"}, {"expiresAt", 18446744073709551615ull}})),
            "ok null");
  EXPECT_TRUE(supervisor::g_client_station.load());
  EXPECT_EQ(
      std::count(app.window("main").ops.begin(), app.window("main").ops.end(), "disable_devtools"),
      1);
  EXPECT_EQ(shell::show(app.call("technician_session_get")), R"(ok "jwt-1")");
  EXPECT_EQ(shell::show(app.call("technician_session_clear")), "ok null");
  EXPECT_EQ(shell::show(app.call("technician_session_get")), "ok null");
  EXPECT_TRUE(supervisor::g_client_station.load());  // clearing leaves the lock-down
  EXPECT_EQ(shell::show(app.call("technician_session_set",
                                 framework::Json{{"token", "old"}, {"expiresAt", 0}})),
            "ok null");
  EXPECT_EQ(shell::show(app.call("technician_session_get")), "ok null");
  supervisor::g_client_station = false;
}

}  // namespace
}  // namespace supervisor
