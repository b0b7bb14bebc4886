#include "session_windows/session_window_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session_windows/session_slots.h"
#include "shell/shell_app.h"
#include "support/log_capture.h"

namespace session_windows {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using Json = framework::Json;

struct Commands : ::testing::Test {
  shell::ShellApp app{true, {"session-1", "session-2", "session-3", "session-4"}};
  void SetUp() override { app.handle().manage(SessionSlotTable()); }
  SessionSlotTable& slots() { return *app.handle().state<SessionSlotTable>(); }
  std::string call(const std::string& command, Json body = Json::object()) {
    return shell::show(app.call(command, std::move(body)));
  }
  std::string open(const std::string& target) {
    return call("session_window_open",
                {{"targetId", target}, {"toolsOnly", false}, {"waitForOnline", false}});
  }
  void set_click(std::string_view label) {
    slots().with_slots([&](SlotArray& s) { find_slot(s, label)->close_requested_at = 1; });
  }
};

TEST_F(Commands, OpenAndClaimWriteTheClaimWithItsKeysInOrder) {
  const std::string opened = call("session_window_open", {{"targetId", "123456789"},
                                                          {"unattendedToken", "t"},
                                                          {"tokenKind", "guest"},
                                                          {"toolsOnly", true},
                                                          {"waitForOnline", false}});
  EXPECT_EQ(opened, R"(ok "session-1")");
  const auto claim = call("session_window_claim", {{"slot", "session-1"}});
  EXPECT_THAT(
      claim,
      HasSubstr(
          R"("targetId":"123456789","unattendedToken":"t","tokenKind":"guest","toolsOnly":true,"waitForOnline":false})"));
  EXPECT_THAT(claim, HasSubstr(R"(ok {"generation":)"));
  EXPECT_EQ(open("222"), R"(ok "session-2")");
  EXPECT_THAT(call("session_window_claim", {{"slot", "session-2"}}),
              HasSubstr(R"("unattendedToken":null,"tokenKind":null)"));
  EXPECT_THAT(call("session_window_open", {{"targetId", "3"}}), HasSubstr("error"));
}

TEST_F(Commands, ClaimIsNullForFreeAndUnknownSlots) {
  for (const char* label : {"session-3", "main", "session-9", ""}) {
    EXPECT_EQ(call("session_window_claim", {{"slot", label}}), "ok null") << label;
  }
}

TEST_F(Commands, VisibilityOnlyForTheFourLabels) {
  app.window("main").visible = true;
  app.window("session-2").visible = true;
  EXPECT_EQ(call("session_window_is_visible", {{"slot", "main"}}), "ok false");
  EXPECT_EQ(call("session_window_is_visible", {{"slot", "session-2"}}), "ok true");
  EXPECT_EQ(call("session_window_is_visible", {{"slot", "session-1"}}), "ok false");
  app.window("session-2").failing = "boom";
  EXPECT_EQ(call("session_window_is_visible", {{"slot", "session-2"}}), "ok false");
}

TEST_F(Commands, CloseGuardReportsAPendingClickOnceWhenTurnedOff) {
  open("111");
  EXPECT_EQ(call("session_window_set_close_guard", {{"slot", "session-1"}, {"guarded", true}}),
            "ok false");
  set_click("session-1");
  EXPECT_EQ(call("session_window_set_close_guard", {{"slot", "session-1"}, {"guarded", true}}),
            "ok false")
      << "turning the guard on never reports the click";
  EXPECT_EQ(call("session_window_set_close_guard", {{"slot", "session-1"}, {"guarded", false}}),
            "ok true");
  EXPECT_EQ(call("session_window_set_close_guard", {{"slot", "session-1"}, {"guarded", false}}),
            "ok false");
  EXPECT_EQ(call("session_window_set_close_guard", {{"slot", "main"}, {"guarded", true}}),
            "ok false");
}

TEST_F(Commands, TakeCloseRequestIsTrueOncePerClick) {
  open("111");
  set_click("session-1");
  EXPECT_EQ(call("session_window_take_close_request", {{"slot", "session-1"}}), "ok true");
  EXPECT_EQ(call("session_window_take_close_request", {{"slot", "session-1"}}), "ok false");
  EXPECT_EQ(call("session_window_take_close_request", {{"slot", "nope"}}), "ok false");
  // The first click taken stays on record until the guard goes off.
  const auto taken_at = [&] {
    return slots().with_slots([](SlotArray& s) { return find_slot(s, "session-1")->close_taken_at; });
  };
  EXPECT_EQ(taken_at(), std::optional<std::uint64_t>(1));
  slots().with_slots([&](SlotArray& s) { find_slot(s, "session-1")->close_requested_at = 2; });
  EXPECT_EQ(call("session_window_take_close_request", {{"slot", "session-1"}}), "ok true");
  EXPECT_EQ(taken_at(), std::optional<std::uint64_t>(1));
  EXPECT_EQ(call("session_window_set_close_guard", {{"slot", "session-1"}, {"guarded", false}}),
            "ok false");
  EXPECT_EQ(taken_at(), std::nullopt);
}

TEST_F(Commands, UpdateTargetNeverLetsTwoSlotsFollowOneTarget) {
  open("111");
  open("222");
  const auto before = call("session_window_claim", {{"slot", "session-1"}});
  EXPECT_EQ(call("session_window_update_target", {{"slot", "session-1"}, {"targetId", "222"}}),
            "ok null");
  EXPECT_EQ(call("session_window_claim", {{"slot", "session-1"}}), before);
  EXPECT_EQ(call("session_window_update_target", {{"slot", "session-1"}, {"targetId", "333"}}),
            "ok null");
  auto after = call("session_window_claim", {{"slot", "session-1"}});
  EXPECT_THAT(after, HasSubstr(R"("targetId":"333")"));
  EXPECT_EQ(after.substr(0, after.find(",")), before.substr(0, before.find(",")))
      << "the generation stays";
  EXPECT_EQ(call("session_window_update_target", {{"slot", "session-4"}, {"targetId", "444"}}),
            "ok null");
  EXPECT_EQ(call("session_window_claim", {{"slot", "session-4"}}), "ok null");
}

TEST_F(Commands, SetTitle) {
  EXPECT_EQ(call("session_window_set_title", {{"slot", "main"}, {"title", "x"}}),
            "error slot inconnu: main");
  EXPECT_EQ(call("session_window_set_title", {{"slot", "session-3"}, {"title", "Velmora"}}),
            "ok null");
  EXPECT_EQ(app.window("session-3").title_text, "Velmora");
  app.window("session-3").failing = "gone";
  EXPECT_EQ(call("session_window_set_title", {{"slot", "session-3"}, {"title", "x"}}),
            "error session_window_set_title: gone");

  shell::ShellApp quick;  // no session window: nothing to title, no error
  EXPECT_EQ(shell::show(quick.call("session_window_set_title",
                                   Json{{"slot", "session-3"}, {"title", "x"}})),
            "ok null");
}

TEST_F(Commands, ReleaseFreesThenHidesAndLogsEvenForUnknownLabels) {
  open("111");
  LogCapture log;
  EXPECT_EQ(call("session_window_release", {{"slot", "session-1"}}), "ok null");
  EXPECT_FALSE(app.window("session-1").visible);
  EXPECT_EQ(call("session_window_claim", {{"slot", "session-1"}}), "ok null");
  EXPECT_EQ(call("session_window_release", {{"slot", "bogus"}}), "ok null");
  EXPECT_THAT(log.records(), Contains(HasSubstr("[5.170] bogus : session terminée dans la fenêtre "
                                                "→ slot libéré")));
}

TEST_F(Commands, ShowAllCountAndReleaseAll) {
  EXPECT_EQ(call("session_windows_show_all"), "ok null");
  EXPECT_EQ(call("session_windows_active_count"), "ok 0");
  open("111");
  open("222");
  open("333");
  // session-1 ends and is reopened: its generation becomes the newest.
  call("session_window_set_ended", {{"slot", "session-1"}, {"ended", true}});
  EXPECT_EQ(call("session_windows_active_count"), "ok 3") << "ended slots count";
  open("111");
  for (const char* l : {"session-1", "session-2", "session-3"}) {
    app.window(l).visible = false;
    app.window(l).ops.clear();
  }
  EXPECT_EQ(call("session_windows_show_all"), "ok null");
  // The fake records each window's own operations; the focus ends on the newest.
  for (const char* l : {"session-1", "session-2", "session-3"}) {
    EXPECT_TRUE(app.window(l).visible) << l;
  }
  EXPECT_FALSE(app.window("session-4").visible);

  LogCapture log;
  EXPECT_EQ(call("session_windows_release_all"), "ok null");
  EXPECT_EQ(call("session_windows_active_count"), "ok 0");
  for (const char* l : {"session-1", "session-2", "session-3"}) {
    EXPECT_FALSE(app.window(l).visible) << l;
  }
  EXPECT_THAT(log.records(), Contains(HasSubstr("fin de compte ou de session technicien → tous "
                                                "les slots libérés")));
}

TEST(SessionWindowCommands, QuickSupportBuildAnswersAbsent) {
  shell::ShellApp quick;
  quick.handle().manage(SessionSlotTable());
  EXPECT_EQ(shell::show(quick.call(
                "session_window_open",
                Json{{"targetId", "1"}, {"toolsOnly", false}, {"waitForOnline", false}})),
            "error session window 'session-1' absente (build portable ?)");
  EXPECT_EQ(shell::show(quick.call("session_windows_active_count")), "ok 0");
  EXPECT_EQ(shell::show(quick.call("session_window_is_visible", Json{{"slot", "session-1"}})),
            "ok false");
}

}  // namespace
}  // namespace session_windows
