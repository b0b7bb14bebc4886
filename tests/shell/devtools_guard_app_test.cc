// The DevTools guard on a running application (fake backend).
#include <gtest/gtest.h>

#include <thread>

#include "framework/builder.h"
#include "framework/fake/fake_runtime.h"
#include "shell/devtools_guard.h"
#include "shell/page_load.h"
#include "supervisor/client_station.h"
#include "support/log_capture.h"

namespace shell {
namespace {

using framework::FakeRuntime;

struct FakeApp {
  FakeApp() {
    framework::AppConfig config;
    config.identifier = "test.guard";
    for (const char* label : {"main", "chat"}) {
      framework::WindowDefinition d;
      d.label = label;
      d.url = std::string(label) + ".html";
      d.visible = false;
      config.windows.push_back(d);
    }
    framework::Builder b;
    app = std::move(*b.build(config, [this](framework::AppCore& core)
                                         -> Result<std::unique_ptr<framework::Runtime>> {
      auto rt = std::make_unique<FakeRuntime>(core);
      runtime = rt.get();
      return std::unique_ptr<framework::Runtime>(std::move(rt));
    }));
    app->run();
  }
  std::unique_ptr<framework::App> app;
  FakeRuntime* runtime = nullptr;
};

int count(const std::vector<std::string>& ops, std::string_view op) {
  return static_cast<int>(std::count(ops.begin(), ops.end(), op));
}

TEST(DevtoolsGuardApp, OnlyOnAClientStationAndEveryRun) {
  FakeApp fake;
  auto h = fake.app->handle();
  supervisor::g_client_station = false;
  apply_devtools_guard(h);
  fake.runtime->drain();
  EXPECT_EQ(count(fake.runtime->fake_window("main")->ops, "disable_devtools"), 0);
  // Without the guard's capability, the internal DevTools toggle is as refused as any built-in.
  framework::CallOrigin origin{"main", "main", true, "http://app.localhost/index.html"};
  EXPECT_FALSE(h.permissions().allows("plugin:webview|internal_toggle_devtools", origin));

  supervisor::g_client_station = true;
  // On the main thread the steps run at once.
  apply_devtools_guard(h);
  for (const char* label : {"main", "chat"}) {
    EXPECT_EQ(count(fake.runtime->fake_window(label)->ops, "disable_devtools"), 1) << label;
  }
  // From another thread they go to the main thread, which lists the windows.
  std::thread([h] { apply_devtools_guard(h); }).join();
  EXPECT_EQ(count(fake.runtime->fake_window("main")->ops, "disable_devtools"), 1);
  fake.runtime->drain();
  for (const char* label : {"main", "chat"}) {
    EXPECT_EQ(count(fake.runtime->fake_window(label)->ops, "disable_devtools"), 2) << label;
  }
  EXPECT_FALSE(h.permissions().allows("plugin:webview|internal_toggle_devtools", origin));

  // The page-load hook applies it at the start of a load only.
  auto& main = *fake.runtime->fake_window("main");
  on_page_load(h, main, {framework::PageLoad::Phase::Finished, "http://app.localhost/index.html"});
  on_page_load(h, main, {framework::PageLoad::Phase::Started, "http://app.localhost/index.html"});
  fake.runtime->drain();
  EXPECT_EQ(count(main.ops, "disable_devtools"), 3);
  supervisor::g_client_station = false;
}

// The ERROR line shows what was read back, not a fixed text.
TEST(DevtoolsGuardApp, UnconfirmedLockdownLine) {
  FakeApp fake;
  auto h = fake.app->handle();
  supervisor::g_client_station = true;
  struct Case {
    framework::DevtoolsLockdown lockdown;
    std::string want;
  };
  const Case kCases[] = {
      {{std::nullopt, std::nullopt, false, true, false},
       "INFO frontend: [PCL.B1] main : DevTools coupés (menu contextuel : coupé, raccourcis "
       "navigateur : échec)"},
      {{std::nullopt, std::nullopt, true, true, true},
       "ERROR frontend: [PCL.B1] main : DevTools PAS confirmés coupés (ok, relu ok = true)"},
      {{std::string("refusé"), std::string("page muette"), true, false, false},
       "ERROR frontend: [PCL.B1] main : DevTools PAS confirmés coupés (échec (refusé), relu échec "
       "(page muette) = true)"},
  };
  for (const auto& c : kCases) {
    LogCapture log;
    fake.runtime->fake_window("main")->lockdown = c.lockdown;
    apply_devtools_guard(h);
    const auto records = log.records();
    EXPECT_NE(std::find(records.begin(), records.end(), c.want), records.end()) << c.want;
  }
  supervisor::g_client_station = false;
}

}  // namespace
}  // namespace shell
