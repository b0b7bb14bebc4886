#include "shell/main_window.h"

#include <gtest/gtest.h>

#include "shell/shell_app.h"
#include "shell/ui_freeze_diag.h"
#include "support/log_capture.h"

namespace shell {
namespace {

using framework::Json;

std::vector<std::string> ops_after(framework::FakeWindow& w, std::size_t from) {
  return {w.ops.begin() + static_cast<std::ptrdiff_t>(from), w.ops.end()};
}

TEST(MainWindow, ShowWindowShrinksALargeWindowIntoTheWorkArea) {
  LogCapture log;
  ShellApp app;
  auto& main = app.window("main");
  main.size = {1200, 900};
  main.work_area = framework::Rect{0, 0, 1024, 728};
  main.minimized = true;
  EXPECT_EQ(show(app.call("show_window")), "ok null");
  EXPECT_EQ(main.size, (framework::Size{1024, 728}));
  EXPECT_EQ(main.position, (framework::Point{0, 0}));
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.focused);
  EXPECT_EQ(log.records(), (std::vector<std::string>{
                               "INFO tessaline_pro: [D155] show_main_window (fenêtre main trouvée)"}));
  const auto crumbs = ui_freeze_diag::breadcrumbs();
  ASSERT_FALSE(crumbs.empty());
  EXPECT_EQ(crumbs.back().kind, ui_freeze_diag::kNativeKind);
  EXPECT_EQ(crumbs.back().text, "fenêtre main remontée (tray / 2e lancement)");
}

TEST(MainWindow, AFittingWindowIsOnlyCentredShownRestoredAndFocused) {
  ShellApp app;
  auto& main = app.window("main");
  main.size = {800, 600};
  main.work_area = framework::Rect{0, 0, 1920, 1040};
  const std::size_t from = main.ops.size();
  EXPECT_EQ(show(app.call("show_window")), "ok null");
  const auto ops = ops_after(main, from);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "set_size"), 0);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "set_position"), 0);
  ASSERT_GE(ops.size(), 4u);
  EXPECT_EQ(ops.front(), "center");
  EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
            (std::vector<std::string>{"show", "unminimize", "set_focus"}));
}

TEST(MainWindow, AFailedMonitorQueryStillRaisesTheWindow) {
  ShellApp app;
  auto& main = app.window("main");
  main.work_area.reset();
  main.minimized = true;
  EXPECT_EQ(show(app.call("show_window")), "ok null");
  EXPECT_NE(std::find(main.ops.begin(), main.ops.end(), "center"), main.ops.end());
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.focused);
}

TEST(MainWindow, IsVisibleIsFalseOnlyWhenKnownHiddenOrMinimised) {
  struct Case {
    std::string_view name;
    bool visible, minimized;
    std::optional<std::string> failing;
    std::string want;
  };
  const Case kCases[] = {
      {"shown", true, false, std::nullopt, "ok true"},
      {"hidden", false, false, std::nullopt, "ok false"},
      {"shown and minimised", true, true, std::nullopt, "ok false"},
      {"queries fail", false, true, "fenêtre indisponible", "ok true"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ShellApp app;
    auto& main = app.window("main");
    main.visible = c.visible;
    main.minimized = c.minimized;
    main.failing = c.failing;
    EXPECT_EQ(show(app.call("main_window_is_visible")), c.want);
  }
}

TEST(MainWindow, CommandsWithoutAMainWindowAnswerNull) {
  LogCapture log;
  ShellApp app;
  ASSERT_TRUE(app.window("main").destroy());
  for (const char* command : {"show_window", "minimize_main_window", "hide_main_window"}) {
    EXPECT_EQ(show(app.call(command, Json::object(), "chat")), "ok null") << command;
  }
  EXPECT_EQ(show(app.call("set_host_capture_window", Json{{"active", true}}, "chat")), "ok null");
  EXPECT_EQ(show(app.call("main_window_is_visible", Json::object(), "chat")), "ok true");
  EXPECT_EQ(log.records(), (std::vector<std::string>{
                               "INFO tessaline_pro: [D155] show_main_window (fenêtre main absente)"}));
}

TEST(MainWindow, MinimiseHideAndCaptureWindow) {
  ShellApp app;
  auto& main = app.window("main");
  EXPECT_EQ(show(app.call("set_host_capture_window", Json{{"active", false}})), "ok null");
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(show(app.call("minimize_main_window")), "ok null");
  EXPECT_TRUE(main.minimized);
  EXPECT_EQ(show(app.call("hide_main_window")), "ok null");
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(show(app.call("set_host_capture_window")),
            "error command set_host_capture_window missing required key active");
  EXPECT_FALSE(main.visible);
  // A failing window operation is not reported.
  main.failing = "X11 en panne";
  EXPECT_EQ(show(app.call("minimize_main_window")), "ok null");
}

TEST(MainWindow, FullscreenSwitchesTheCallingWindow) {
  ShellApp app;
  EXPECT_EQ(show(app.call("set_window_fullscreen", Json{{"fullscreen", true}}, "chat")),
            "ok null");
  EXPECT_TRUE(app.window("chat").fullscreen);
  EXPECT_FALSE(app.window("main").fullscreen);
  EXPECT_EQ(show(app.call("set_window_fullscreen", Json{{"fullscreen", false}}, "chat")),
            "ok null");
  EXPECT_FALSE(app.window("chat").fullscreen);
  EXPECT_EQ(show(app.call("set_window_fullscreen", Json{{"fullscreen", 1}}, "chat")),
            "error invalid args `fullscreen` for command `set_window_fullscreen`: invalid type: "
            "integer `1`, expected a boolean");
}

TEST(MainWindow, SecondLaunchRaisesTheMainWindow) {
  LogCapture log;
  ShellApp app;
  framework::AppHandle handle = app.handle();
  on_second_instance(handle, {"--x"}, "/tmp");
  EXPECT_TRUE(app.window("main").visible);
  EXPECT_EQ(log.records(),
            (std::vector<std::string>{
                "INFO tessaline_pro: [D155] second lancement reçu par le plugin single-instance",
                "INFO tessaline_pro: [D155] show_main_window (fenêtre main trouvée)"}));
}

}  // namespace
}  // namespace shell
