#include "shell/host_state.h"

#include <gtest/gtest.h>

#include "shell/shell_app.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace shell {
namespace {

using framework::Json;

TEST(HostState, StatusFollowsStartAndStop) {
  ShellApp app;
  EXPECT_EQ(show(app.call("get_status")), "ok \"offline\"");
  EXPECT_EQ(show(app.call("stop_service")), "ok \"Service stopped\"");
  EXPECT_EQ(show(app.call("get_status")), "ok \"offline\"");
  EXPECT_EQ(show(app.call("start_service")), "ok \"Service started\"");
  EXPECT_EQ(show(app.call("start_service")), "ok \"Service started\"");
  EXPECT_EQ(show(app.call("get_status")), "ok \"online\"");
  EXPECT_EQ(show(app.call("stop_service")), "ok \"Service stopped\"");
  EXPECT_EQ(show(app.call("get_status")), "ok \"offline\"");
}

TEST(HostState, MachineIdIsTheStartUpValueAndMachineInfoComputesAnew) {
  TempDir dir;
  ScopedEnv env;
  env.set("TLP_MACHINE_DATA_DIR", dir.path().c_str());
  write_file(dir / "machine_id", "000000042\n");
  ShellApp app;  // its command::AppState holds 123456789
  EXPECT_EQ(show(app.call("get_machine_id")), "ok \"123456789\"");
  const Json want = {
      {"client_id", "000000042"}, {"platform", "linux"}, {"os_version", os_pretty_name()}};
  EXPECT_EQ(show(app.call("get_machine_info")), "ok " + want.dump());
  write_file(dir / "machine_id", "000000043");
  EXPECT_EQ(show(app.call("get_machine_id")), "ok \"123456789\"");
  EXPECT_NE(show(app.call("get_machine_info")).find("\"client_id\":\"000000043\""),
            std::string::npos);
}

TEST(HostState, LogFrontendWritesTheTextAsReceived) {
  LogCapture log;
  ShellApp app;
  EXPECT_EQ(show(app.call("log_frontend", Json{{"message", "[ui] prêt {}"}})), "ok null");
  EXPECT_EQ(show(app.call("log_frontend", Json{{"message", ""}})), "ok null");
  EXPECT_EQ(log.records(),
            (std::vector<std::string>{"INFO frontend: [ui] prêt {}", "INFO frontend: "}));
}

TEST(HostState, ActiveViewersTakesEveryU32AndKeepsItsValueOnARefusal) {
  ShellApp app;
  auto* viewers = app.handle().state<command::ActiveViewers>();
  EXPECT_EQ(show(app.call("set_active_viewers", Json{{"count", 4294967295u}})), "ok null");
  EXPECT_EQ(viewers->count.load(), 4294967295u);
  EXPECT_EQ(show(app.call("set_active_viewers", Json{{"count", 0}})), "ok null");
  EXPECT_EQ(viewers->count.load(), 0u);
  EXPECT_EQ(show(app.call("set_active_viewers", Json{{"count", 2}})), "ok null");
  EXPECT_NE(show(app.call("set_active_viewers", Json{{"count", -1}})), "ok null");
  EXPECT_EQ(viewers->count.load(), 2u);
}

TEST(HostState, CloseConfirmPendingIsTakenOnce) {
  ShellApp app;
  EXPECT_EQ(show(app.call("take_close_confirm_pending")), "ok false");
  app.handle().state<command::CloseConfirmPending>()->pending = true;
  EXPECT_EQ(show(app.call("take_close_confirm_pending")), "ok true");
  EXPECT_EQ(show(app.call("take_close_confirm_pending")), "ok false");
}

TEST(HostState, UnmanagedStateIsReportedBeforeAnyArgument) {
  ShellApp app(/*with_states=*/false);
  const std::string text =
      "error state not managed for field `state` on command `{}`. You must call `.manage()` "
      "before using this command";
  for (const char* command : {"get_machine_id", "get_status", "start_service", "stop_service",
                              "set_active_viewers", "take_close_confirm_pending"}) {
    std::string want = text;
    want.replace(want.find("{}"), 2, command);
    EXPECT_EQ(show(app.call(command, Json{{"count", "not a number"}})), want);
  }
}

TEST(HostState, PrettyNameOfOsRelease) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {"double quotes", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"single quotes, last line without end", "PRETTY_NAME='Arch Linux'", "Arch Linux"},
      {"bare value", "PRETTY_NAME=Alpine", "Alpine"},
      {"escaped quote", R"(PRETTY_NAME="Say \"hi\" OS")", R"(Say "hi" OS)"},
      {"similar key", "NOT_PRETTY_NAME=\"x\"\n", std::nullopt},
      {"empty value", "PRETTY_NAME=\"\"\n", std::nullopt},
      {"absent", "NAME=Debian\n", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(pretty_name_of(c.text), c.want) << c.name;

  TempDir root;
  EXPECT_EQ(os_pretty_name(root.path()), "Linux");
  std::filesystem::create_directories(root / "usr" / "lib");
  write_file(root / "usr" / "lib" / "os-release", "PRETTY_NAME=\"From usr\"\n");
  EXPECT_EQ(os_pretty_name(root.path()), "From usr");
  std::filesystem::create_directories(root / "etc");
  write_file(root / "etc" / "os-release", "PRETTY_NAME=\"From etc\"\n");
  EXPECT_EQ(os_pretty_name(root.path()), "From etc");
}

}  // namespace
}  // namespace shell
