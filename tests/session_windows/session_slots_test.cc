#include "session_windows/session_slots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/shell_app.h"
#include "support/log_capture.h"

namespace session_windows {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

const std::vector<std::string> kSessionWindows = {"session-1", "session-2", "session-3",
                                                  "session-4"};

SessionSlotClaim request(std::string target, std::optional<std::string> token = std::nullopt,
                         bool tools_only = false) {
  SessionSlotClaim c;
  c.targetId = std::move(target);
  c.unattendedToken = std::move(token);
  c.tokenKind = "guest";
  c.toolsOnly = tools_only;
  return c;
}

std::optional<SessionSlotClaim> claim_of(SessionSlotTable& table, std::string_view label) {
  return table.with_slots([&](SlotArray& s) { return find_slot(s, label)->claim; });
}

struct OpenSessionSlot : ::testing::Test {
  shell::ShellApp app{true, kSessionWindows};
  std::vector<std::string> crumbs;
  SessionSlotTable table{[this](std::string_view t) { crumbs.emplace_back(t); }};
  Result<std::string> open(SessionSlotClaim c) {
    return open_session_slot(table, app.handle(), std::move(c));
  }
};

TEST_F(OpenSessionSlot, FreshTargetsTakeFreeSlotsInOrderWithGrowingGenerations) {
  LogCapture log;
  EXPECT_EQ(open(request("111")).value(), "session-1");
  EXPECT_EQ(open(request("222")).value(), "session-2");
  EXPECT_EQ(claim_of(table, "session-1")->generation, 1u);
  EXPECT_EQ(claim_of(table, "session-2")->generation, 2u);
  auto& w = app.window("session-2");
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(w.ops, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_THAT(log.records(), Contains("INFO tessaline_pro::session_windows: [5.170] session-2 : "
                                      "session ouverte, cible 222 (génération 2)"));
  EXPECT_EQ(crumbs, (std::vector<std::string>{"session-1 : session ouverte",
                                              "session-2 : session ouverte"}));
}

TEST_F(OpenSessionSlot, ReopeningALiveTargetBringsItsWindowBackUnchanged) {
  ASSERT_TRUE(open(request("111", "tok-a")));
  app.window("session-1").visible = false;
  LogCapture log;
  EXPECT_EQ(open(request("111", "tok-b", true)).value(), "session-1");
  const auto c = claim_of(table, "session-1");
  EXPECT_EQ(c->generation, 1u);
  EXPECT_EQ(c->unattendedToken, "tok-a");
  EXPECT_FALSE(c->toolsOnly);
  EXPECT_TRUE(app.window("session-1").visible);
  EXPECT_THAT(log.records(),
              Contains(HasSubstr("session-1 : session déjà ouverte → fenêtre ramenée")));
  EXPECT_EQ(crumbs.size(), 1u) << "no breadcrumb for a window brought back";
}

TEST_F(OpenSessionSlot, ReopeningAnEndedTargetReusesItsSlotWithANewClaim) {
  ASSERT_TRUE(open(request("111", "tok-a")));
  table.with_slots([](SlotArray& s) {
    s[0].ended = true;
    s[0].close_guard = true;
    s[0].close_requested_at = 5;
  });
  EXPECT_EQ(open(request("111", "tok-b", true)).value(), "session-1");
  table.with_slots([](SlotArray& s) {
    EXPECT_EQ(s[0].claim->generation, 2u);
    EXPECT_EQ(s[0].claim->unattendedToken, "tok-b");
    EXPECT_TRUE(s[0].claim->toolsOnly);
    EXPECT_FALSE(s[0].ended);
    EXPECT_FALSE(s[0].close_guard);
    EXPECT_FALSE(s[0].close_requested_at);
  });
}

TEST_F(OpenSessionSlot, FourClaimedSlotsRefuseAFifthTargetEvenWhenEnded) {
  for (const char* t : {"1", "2", "3", "4"}) ASSERT_TRUE(open(request(t)));
  EXPECT_EQ(open(request("5")).error().text, "session_windows_full");
  EXPECT_EQ(open(request("3")).value(), "session-3");
  table.with_slots([](SlotArray& s) {
    for (auto& slot : s) slot.ended = true;
  });
  EXPECT_EQ(open(request("5")).error().text, "session_windows_full");
  EXPECT_EQ(table.next_generation(), 5u) << "a refused open takes no generation";
}

TEST(SessionSlots, MissingWindowFreesTheSlotAfterLoggingAndTheBreadcrumb) {
  shell::ShellApp app;  // the quick-support configuration: no session window
  std::vector<std::string> crumbs;
  SessionSlotTable table([&](std::string_view t) { crumbs.emplace_back(t); });
  LogCapture log;
  auto r = open_session_slot(table, app.handle(), request("111"));
  EXPECT_EQ(r.error().text, "session window 'session-1' absente (build portable ?)");
  EXPECT_FALSE(claim_of(table, "session-1"));
  EXPECT_THAT(log.records(), Contains(HasSubstr("session-1 : session ouverte, cible 111")));
  EXPECT_EQ(crumbs, std::vector<std::string>{"session-1 : session ouverte"});
  EXPECT_EQ(table.next_generation(), 2u) << "the counter has advanced";
}

TEST_F(OpenSessionSlot, ResetFreesOneSlotAndIgnoresUnknownLabels) {
  ASSERT_TRUE(open(request("111")));
  ASSERT_TRUE(open(request("222")));
  table.reset("session-5");
  table.reset("Session-1");
  EXPECT_TRUE(claim_of(table, "session-1"));
  table.reset("session-1");
  EXPECT_FALSE(claim_of(table, "session-1"));
  EXPECT_TRUE(claim_of(table, "session-2"));
}

TEST_F(OpenSessionSlot, HideFromAnotherThreadIsPostedToTheMainThread) {
  ASSERT_TRUE(open(request("111")));
  std::thread([&] { hide_session_window(table, app.handle(), "session-1"); }).join();
  EXPECT_TRUE(app.window("session-1").visible) << "nothing touched off the main thread";
  app.fake().drain();
  EXPECT_FALSE(app.window("session-1").visible);
  EXPECT_FALSE(claim_of(table, "session-1"));
}

}  // namespace
}  // namespace session_windows
