// The DevTools guard on a running application (fake backend).
#include <gtest/gtest.h>

#include "framework/builder.h"
#include "framework/fake/fake_runtime.h"
#include "shell/devtools_guard.h"
#include "shell/page_load.h"
#include "supervisor/client_station.h"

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
  client_station::g_client_station = false;
  apply_devtools_guard(h);
  fake.runtime->drain();
  EXPECT_EQ(count(fake.runtime->fake_window("main")->ops, "disable_devtools"), 0);
  // Without the guard's capability, the internal DevTools toggle is as refused as any built-in.
  framework::CallOrigin origin{"main", "main", true, "http://app.localhost/index.html"};
  EXPECT_FALSE(h.permissions().allows("plugin:webview|internal_toggle_devtools", origin));

  client_station::g_client_station = true;
  apply_devtools_guard(h);
  apply_devtools_guard(h);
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
  client_station::g_client_station = false;
}

}  // namespace
}  // namespace shell
