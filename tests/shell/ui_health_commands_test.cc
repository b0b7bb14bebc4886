#include "shell/ui_health_commands.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "shell/shell_app.h"
#include "shell/ui_freeze_diag.h"
#include "shell/ui_watchdog.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace shell {
namespace {

using framework::Json;

std::string call_async(ShellApp& app, const std::string& command, Json body,
                       const std::string& label = "main") {
  return show(app.call_async(command, std::move(body), label));
}

TEST(UiHealthCommands, ReportsAndTheirArguments) {
  TempDir data;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", data.path().c_str());
  ShellApp app;
  EXPECT_EQ(call_async(app, "ui_heartbeat", Json::object(), "chat"), "ok null");
  EXPECT_EQ(call_async(app, "ui_heartbeat", Json{{"diag", {{"phase", "idle"}}}}), "ok null");
  EXPECT_EQ(ui_freeze_diag::heartbeats().back().text, R"({"phase":"idle"})");
  EXPECT_NE(app.ui_health().last_heartbeat_ms.load(), 0u);

  EXPECT_EQ(call_async(app, "host_signaling_state", Json::object()),
            "error command host_signaling_state missing required key connecte");
  EXPECT_EQ(call_async(app, "host_signaling_state", Json{{"connecte", true}}), "ok null");
  EXPECT_NE(app.ui_health().host_online_at_ms.load(), 0u);

  EXPECT_EQ(call_async(app, "ui_breadcrumb", Json{{"crumb", "ouvre le chat"}}, "chat"), "ok null");
  EXPECT_EQ(ui_freeze_diag::breadcrumbs().back().kind, "chat");
  EXPECT_EQ(ui_freeze_diag::breadcrumbs().back().text, "ouvre le chat");
  EXPECT_NE(call_async(app, "ui_breadcrumb", Json{{"crumb", 3}}), "ok null");
}

}  // namespace
}  // namespace shell
