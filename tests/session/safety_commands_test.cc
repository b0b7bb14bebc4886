#include "session/safety_commands.h"

#include <gtest/gtest.h>

#include "shell/shell_app.h"

namespace session {
namespace {

using framework::Json;
using shell::show;

TEST(SafetyCommands, ListsAndWindow) {
  shell::ShellApp app;
  (void)app.call("safety_drain_dismissed");
  const std::string kList = R"([{"viewerId":"v1","code":"12345 67890"}])";
  EXPECT_EQ(show(app.call("safety_push", Json{{"payload", kList}})), "ok null");
  EXPECT_EQ(show(app.call("safety_pull", Json::object(), "safety")), "ok " + Json(kList).dump());
  EXPECT_EQ(show(app.call("safety_dismiss", Json{{"viewerId", "v1"}}, "safety")), "ok null");
  EXPECT_EQ(show(app.call("safety_drain_dismissed")), R"(ok ["v1"])");
  EXPECT_EQ(show(app.call("safety_drain_dismissed")), "ok []");
  EXPECT_EQ(show(app.call("safety_push", Json{{"payload", Json::array()}})),
            "error invalid args `payload` for command `safety_push`: invalid type: sequence, "
            "expected a string");

  EXPECT_EQ(show(app.call("open_safety_window")), "ok null");
  EXPECT_TRUE(app.window("safety").visible);
  EXPECT_FALSE(app.window("safety").focused);
  EXPECT_EQ(show(app.call("close_safety_window")), "ok null");
  EXPECT_FALSE(app.window("safety").visible);
  (void)app.call("safety_push", Json{{"payload", "[]"}});
}

}  // namespace
}  // namespace session
