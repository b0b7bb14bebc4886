#include "framework/builder.h"

#include <gtest/gtest.h>

#include "framework/fake/fake_runtime.h"
#include "platform/panic.h"
#include "support/temp_dir.h"

namespace framework {
namespace {

struct Counter {
  int value = 0;
};
struct Flag {
  bool on = false;
};

AppConfig three_windows() {
  AppConfig config;
  config.identifier = "test.framework";
  for (const char* label : {"main", "chat", "safety"}) {
    WindowDefinition d;
    d.label = label;
    d.url = std::string(label) + ".html";
    d.visible = false;
    config.windows.push_back(d);
  }
  return config;
}

FakeRuntime* g_runtime = nullptr;
RuntimeFactory fake_backend() {
  return [](AppCore& core) -> Result<std::unique_ptr<Runtime>> {
    auto rt = std::make_unique<FakeRuntime>(core);
    g_runtime = rt.get();
    return std::unique_ptr<Runtime>(std::move(rt));
  };
}

TEST(Builder, ManagedStatesOnePerType) {
  Builder b;
  b.manage(Counter{3}).manage(Flag{true});
  auto app = b.build(three_windows(), fake_backend());
  ASSERT_TRUE(app);
  AppHandle h = (*app)->handle();
  ASSERT_NE(h.state<Counter>(), nullptr);
  EXPECT_EQ(h.state<Counter>()->value, 3);
  EXPECT_TRUE(h.state<Flag>()->on);
  EXPECT_EQ(h.state<std::string>(), nullptr);
  // Registering a type twice is a programming fault (a panic ends this thread only here).
  EXPECT_THROW(h.manage(Counter{4}), PanicUnwind);
  EXPECT_EQ(h.state<Counter>()->value, 3);
}

TEST(Builder, SetupSeesTheConfiguredWindowsBuiltHidden) {
  std::vector<std::string> seen;
  Builder b;
  b.setup([&seen](AppHandle& h) -> Result<void> {
    for (const auto& w : h.windows()) {
      auto visible = w->is_visible();
      seen.push_back(w->label() + (visible && !*visible ? " hidden" : " shown"));
    }
    return {};
  });
  auto app = b.build(three_windows(), fake_backend());
  ASSERT_TRUE(app);
  EXPECT_EQ((*app)->run(), FakeRuntime::kNoExit);
  EXPECT_EQ(seen, (std::vector<std::string>{"main hidden", "chat hidden", "safety hidden"}));
}

TEST(Builder, FirstWindowHookRunsBetweenTheFirstWindowAndTheOthers) {
  std::vector<std::string> seen;
  auto labels = [&seen](const char* moment, AppHandle& h) {
    std::string line = moment;
    for (const auto& w : h.windows()) line += " " + w->label();
    seen.push_back(line);
  };
  Builder b;
  b.on_first_window([&labels](AppHandle& h) { labels("first:", h); });
  b.setup([&labels](AppHandle& h) -> Result<void> {
    labels("setup:", h);
    return {};
  });
  auto app = b.build(three_windows(), fake_backend());
  ASSERT_TRUE(app);
  (void)(*app)->run();
  EXPECT_EQ(seen, (std::vector<std::string>{"first: main", "setup: main chat safety"}));
}

TEST(Builder, WindowsWithoutCreateAreNotBuilt) {
  AppConfig config = three_windows();
  config.windows[2].create = false;
  auto app = Builder().build(config, fake_backend());
  ASSERT_TRUE(app);
  (void)(*app)->run();
  EXPECT_NE((*app)->handle().get_window("chat"), nullptr);
  EXPECT_EQ((*app)->handle().get_window("safety"), nullptr);
}

TEST(Builder, SetupErrorPanics) {
  Builder b;
  b.setup([](AppHandle&) -> Result<void> { return fail("no main window"); });
  auto app = b.build(three_windows(), fake_backend());
  ASSERT_TRUE(app);
  EXPECT_THROW((void)(*app)->run(), PanicUnwind);
}

TEST(Builder, ExitFromAnotherThreadEndsRun) {
  Builder b;
  b.setup([](AppHandle& h) -> Result<void> {
    std::thread([h] { h.exit(75); }).join();
    return {};
  });
  auto app = b.build(three_windows(), fake_backend());
  ASSERT_TRUE(app);
  EXPECT_EQ((*app)->run(), 75);
}

TEST(Builder, CloseRequestCanBePreventedByAHook) {
  std::vector<std::string> events;
  Builder b;
  b.on_window_event([&events](Window& w, WindowEvent& e) {
    if (e.kind() == WindowEvent::Kind::CloseRequested) {
      events.push_back("close " + w.label());
      if (w.label() == "main") {
        e.prevent_close();
        (void)w.hide();
      }
    } else {
      events.push_back("destroyed " + w.label());
    }
  });
  auto app = b.build(three_windows(), fake_backend());
  ASSERT_TRUE(app);
  (void)(*app)->run();
  AppHandle h = (*app)->handle();
  ASSERT_TRUE(h.get_window("main")->close());
  ASSERT_TRUE(h.get_window("chat")->close());
  EXPECT_NE(h.get_window("main"), nullptr);
  EXPECT_EQ(h.get_window("chat"), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"close main", "close chat", "destroyed chat"}));
}

TEST(Builder, PageLoadHookSeesEachLoadOfEachWindow) {
  std::vector<std::string> loads;
  Builder b;
  b.on_page_load([&loads](Window& w, const PageLoad& load) {
    if (load.phase == PageLoad::Phase::Started) loads.push_back(w.label());
  });
  auto app = b.build(three_windows(), fake_backend());
  ASSERT_TRUE(app);
  (void)(*app)->run();
  ASSERT_TRUE((*app)->handle().get_window("main")->reload());
  EXPECT_EQ(loads, (std::vector<std::string>{"main", "chat", "safety", "main"}));
}

TEST(Builder, SecondLaunchReachesTheCallbackOnTheMainLoop) {
  TempDir dir;
  std::vector<std::string> got;
  Builder b;
  b.single_instance(InstanceOptions{dir.path(), {"first"}, "/"},
                    [&got](AppHandle& h, std::vector<std::string> args, std::string cwd) {
                      got = args;
                      got.push_back(cwd);
                      (void)h.get_window("main")->show();
                    });
  auto app = b.build(three_windows(), fake_backend());
  ASSERT_TRUE(app);
  (void)(*app)->run();
  // A second launch, as a later process would make it.
  auto second = SingleInstanceGuard::acquire(dir.path(), "test.framework",
                                             SecondLaunch{{"--x", "y"}, "/home"});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  g_runtime->drain();
  EXPECT_EQ(got, (std::vector<std::string>{"--x", "y", "/home"}));
  EXPECT_TRUE(*(*app)->handle().get_window("main")->is_visible());
}

}  // namespace
}  // namespace framework
