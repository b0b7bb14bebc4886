#include "session/chat_window.h"

#include <gtest/gtest.h>

#include "framework/app_handle.h"
#include "framework/fake/fake_runtime.h"

namespace session {
namespace {

using framework::FakeWindow;

struct ChatWindowTest : ::testing::Test {
  ChatWindowTest() { core.attach_runtime(&runtime); }
  framework::AppCore core{
      framework::AppConfig{}, framework::Hooks{}, std::make_shared<framework::StateRegistry>(), {}};
  framework::FakeRuntime runtime{core};
  const framework::AppHandle& app() { return core.handle(); }
  std::shared_ptr<FakeWindow> existing() {
    framework::WindowDefinition d;
    d.label = "chat";
    d.title = "Velmora Lite — Messagerie";
    (void)runtime.create_window(d);
    auto w = runtime.fake_window("chat");
    w->ops.clear();
    return w;
  }
};

// The command that calls it has a missing window built first (the dispatcher's tests).
TEST_F(ChatWindowTest, OpenWithoutTheWindowSaysSo) {
  auto r = bring_chat_window_forward(app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Cannot open chat window: no window chat");
}

TEST_F(ChatWindowTest, OpenRestoresAMinimisedWindowInOrderAndKeepsItsDefinition) {
  auto w = existing();
  w->minimized = true;
  ASSERT_TRUE(bring_chat_window_forward(app()));
  EXPECT_EQ(w->ops, (std::vector<std::string>{"set_always_on_top", "show", "unminimize", "set_focus"}));
  EXPECT_FALSE(w->minimized);
  EXPECT_EQ(w->title_text, "Velmora Lite — Messagerie");
}

TEST_F(ChatWindowTest, OpenIgnoresFailingWindowOperations) {
  existing()->failing = "gone";
  EXPECT_TRUE(bring_chat_window_forward(app()));
}

TEST_F(ChatWindowTest, TitleWithoutAWindowDoesNothing) {
  EXPECT_TRUE(set_chat_window_title(app(), "x"));
  EXPECT_EQ(runtime.fake_window("chat"), nullptr);
}

TEST_F(ChatWindowTest, TitleIsSetOrItsFailureReported) {
  auto w = existing();
  ASSERT_TRUE(set_chat_window_title(app(), "Velmora Lite — Session chat"));
  EXPECT_EQ(w->title_text, "Velmora Lite — Session chat");
  w->failing = "window lost";
  auto r = set_chat_window_title(app(), "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "chat_set_title: window lost");
}

TEST_F(ChatWindowTest, LeftBelowOnceNoTechnicianIsConnectedAndOnTopAgainWhenBroughtForward) {
  auto w = existing();
  w->always_on_top = true;
  ASSERT_TRUE(keep_chat_window_on_top(app(), false));
  EXPECT_FALSE(w->always_on_top);
  ASSERT_TRUE(bring_chat_window_forward(app()));
  EXPECT_TRUE(w->always_on_top);
  w->failing = "window lost";
  auto r = keep_chat_window_on_top(app(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "chat_keep_on_top: window lost");
}

TEST_F(ChatWindowTest, OnTopWithoutAWindowDoesNothing) {
  EXPECT_TRUE(keep_chat_window_on_top(app(), false));
  EXPECT_EQ(runtime.fake_window("chat"), nullptr);
}

}  // namespace
}  // namespace session
