#include "shell/window_recovery.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "framework/window.h"
#include "shell/ui_watchdog.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace window_recovery {
namespace {

// Windows that exist, and how many attempts each label needs before it can be built.
struct FakeWindows : WindowEnvironment {
  std::map<std::string, bool> present;       // label → has native window
  std::map<std::string, int> builds_needed;  // label → attempts before a build works (-1: never)
  std::set<std::string> built_without_native;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> created;

  std::vector<WindowListing> list_windows() override {
    std::vector<WindowListing> out;
    for (const auto& [label, native] : present) out.push_back({label, native});
    return out;
  }
  bool browser_gone = false;  // every build fails as once the browser has ended
  Result<void> create_window(const std::string& label) override {
    created.push_back(label);
    if (browser_gone) return fail(std::string(framework::kBrowserGoneText));
    int& left = builds_needed[label];
    if (left < 0 || --left > 0) return fail("création refusée");
    present[label] = !built_without_native.contains(label);
    return {};
  }
  void sleep_for(std::chrono::milliseconds d) override { sleeps.push_back(d); }
};

const std::vector<std::string> kExpected = {"main", "chat", "safety"};
using Ms = std::chrono::milliseconds;

TEST(WindowRecovery, Check) {
  struct Case {
    std::string_view name;
    std::map<std::string, bool> present;
    std::map<std::string, int> builds_needed;
    std::set<std::string> built_without_native;
    WindowCheckReport want;
    std::vector<Ms> want_sleeps;
  };
  const Case kCases[] = {
      {"all present", {{"main", true}, {"chat", true}, {"safety", true}}, {}, {}, {{}, {}, 0}, {}},
      {"chat built at attempt 1", {{"main", true}, {"safety", true}}, {{"chat", 1}}, {},
       {{}, {}, 1}, {Ms(1000)}},
      {"safety never builds", {{"main", true}, {"chat", true}}, {{"safety", -1}}, {},
       {{"safety"}, {}, 5}, {Ms(1000), Ms(2000), Ms(3000), Ms(5000), Ms(8000)}},
      {"main missing: no attempt", {{"chat", true}}, {}, {}, {{"main", "safety"}, {}, 0}, {}},
      {"rebuilt without native", {{"main", true}, {"safety", true}}, {{"chat", 1}}, {"chat"},
       {{}, {"chat"}, 1}, {Ms(1000)}},
      {"main without native still lets others retry", {{"main", false}, {"chat", true}},
       {{"safety", 2}}, {}, {{}, {"main"}, 2}, {Ms(1000), Ms(2000)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeWindows env;
    env.present = c.present;
    env.builds_needed = c.builds_needed;
    env.built_without_native = c.built_without_native;
    EXPECT_EQ(ensure_configured_windows(kExpected, env), c.want);
    EXPECT_EQ(env.sleeps, c.want_sleeps);
  }
}

// A browser that ended while the windows were being made: the first build that says so ends the
// check, instead of 19 s of attempts that cannot work.
TEST(WindowRecovery, TheBrowserGoneEndsTheCheck) {
  FakeWindows env;
  env.present = {{"main", true}};
  env.browser_gone = true;
  EXPECT_EQ(ensure_configured_windows(kExpected, env),
            (WindowCheckReport{{"chat", "safety"}, {}, 1}));
  EXPECT_EQ(env.sleeps, std::vector<Ms>{Ms(1000)});
  EXPECT_EQ(env.created, std::vector<std::string>{"chat"});
}

TEST(WindowRecovery, Verdict) {
  EXPECT_EQ(main_window_verdict({{}, {}, 0}), "");
  EXPECT_EQ(main_window_verdict({{"safety"}, {}, 5}), "");
  EXPECT_EQ(main_window_verdict({{"main", "chat"}, {}, 0}),
            "fenêtre « main » toujours absente après 0 essai(s) ([\"main\", \"chat\"])");
  EXPECT_EQ(main_window_verdict({{"main"}, {"main"}, 0}),
            "fenêtre « main » sans WebView2 (création refusée au démarrage ; sans fenêtre native : "
            "[\"main\"])");
}

TEST(WindowRecovery, RelaunchForMissingMain) {
  TempDir data;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", data.path().c_str());
  std::vector<int> exits;
  auto exit = [&](int code) { exits.push_back(code); };
  request_relaunch_for_missing_main("r", false, false, exit);
  EXPECT_TRUE(exits.empty());
  // Without the supervisor, a process whose browser has ended makes way for the next launch.
  request_relaunch_for_missing_main("r", false, true, exit);
  EXPECT_EQ(exits, (std::vector<int>{75}));
  exits.clear();
  for (int i = 0; i < 4; ++i) request_relaunch_for_missing_main("r", true, i % 2 == 0, exit);
  EXPECT_EQ(exits, (std::vector<int>{76, 76, 76}));
  EXPECT_EQ(ui_watchdog::read_exit_counter(ui_watchdog::kUiNeverLoadedExits), 3u);
}

}  // namespace
}  // namespace window_recovery
