#include "session/safety_window.h"

#include <gtest/gtest.h>

#include "framework/app_handle.h"
#include "framework/fake/fake_runtime.h"

namespace session {
namespace {

struct SafetyWindowTest : ::testing::Test {
  SafetyWindowTest() { core.attach_runtime(&runtime); }
  framework::AppCore core{
      framework::AppConfig{}, framework::Hooks{}, std::make_shared<framework::StateRegistry>(), {}};
  framework::FakeRuntime runtime{core};
  const framework::AppHandle& app() { return core.handle(); }
  // The window as the command table has it built before the command runs.
  std::shared_ptr<framework::FakeWindow> built() {
    (void)runtime.create_window(safety_window_definition());
    return runtime.fake_window("safety");
  }
};

TEST_F(SafetyWindowTest, ShowsTheWindowWithoutTakingTheFocusAndSaysWhenItIsMissing) {
  auto missing = show_safety_window(app());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Cannot open safety window: no window safety");
  auto w = built();
  ASSERT_TRUE(show_safety_window(app()));
  EXPECT_EQ(w->title_text, "Velmora — Code de sécurité");
  EXPECT_EQ(w->min_size, (framework::Size{320, 240}));
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->focused);
}

TEST_F(SafetyWindowTest, ShowRestoresAnExistingWindow) {
  auto w = built();
  w->minimized = true;
  w->visible = false;
  w->ops.clear();
  ASSERT_TRUE(show_safety_window(app()));
  EXPECT_EQ(w->ops, (std::vector<std::string>{"show", "unminimize"}));
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->minimized);
}

TEST_F(SafetyWindowTest, HideOnlyHidesAnExistingWindowAndIgnoresFailures) {
  hide_safety_window(app());
  EXPECT_EQ(runtime.fake_window("safety"), nullptr);
  auto w = built();
  ASSERT_TRUE(show_safety_window(app()));
  hide_safety_window(app());
  EXPECT_FALSE(w->visible);
  w->failing = "gone";
  hide_safety_window(app());
}

}  // namespace
}  // namespace session
