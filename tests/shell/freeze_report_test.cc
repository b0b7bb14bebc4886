// The freeze report on the fake backend: written on its own thread, as the watchdog does, while
// this test's thread runs the event loop.
#include "shell/freeze_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/builder.h"
#include "framework/fake/fake_runtime.h"
#include "platform/testing/fake_clock.h"
#include "support/log_capture.h"

namespace ui_freeze_diag {
namespace {

struct FakeApp {
  explicit FakeApp(bool with_main) {
    framework::AppConfig config;
    config.identifier = "test.freeze";
    if (with_main) {
      framework::WindowDefinition d;
      d.label = "main";
      d.url = "index.html";
      d.width = 1024;
      d.height = 768;
      config.windows.push_back(d);
    }
    framework::Builder b;
    app = std::move(*b.build(config, [this](framework::AppCore& core)
                                         -> Result<std::unique_ptr<framework::Runtime>> {
      auto rt = std::make_unique<framework::FakeRuntime>(core);
      runtime = rt.get();
      return std::unique_ptr<framework::Runtime>(std::move(rt));
    }));
    app->run();
  }
  std::unique_ptr<framework::App> app;
  framework::FakeRuntime* runtime = nullptr;
};

// The report's lines, from "relevé du gel" to "relevé terminé".
std::vector<std::string> report_lines(FakeApp& fake) {
  LogCapture log;
  FakeClock clock;
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    write_freeze_report(fake.app->handle(), clock, 130);
    done = true;
  });
  while (!done) {
    fake.runtime->drain();
    std::this_thread::yield();
  }
  watchdog.join();
  return log.records();
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(FreezeReport, MainWindowStateIsReadOnTheMainThread) {
  FakeApp fake(true);
  auto& main = *fake.runtime->fake_window("main");
  main.visible = true;
  main.focused = true;
  main.position = {10, 20};
  const auto lines = report_lines(fake);
  const std::string prefix = "ERROR tessaline_pro::ui_freeze_diag: [5.179] ";
  EXPECT_TRUE(has(lines, prefix +
                             "fenêtre main : visible=true réduite=false premier_plan=true "
                             "sans_réponse(Windows)=false rect=(10, 20) 1024×768"))
      << ::testing::PrintToString(lines);
  const auto probe = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with(prefix + "ExecuteScript d'essai : réponse null (navigateur WebView2 pid 4242)");
  });
  EXPECT_NE(probe, lines.end()) << ::testing::PrintToString(lines);
}

TEST(FreezeReport, WithoutAMainWindow) {
  FakeApp fake(false);
  const auto lines = report_lines(fake);
  const std::string prefix = "ERROR tessaline_pro::ui_freeze_diag: [5.179] ";
  EXPECT_TRUE(has(lines, prefix + "fenêtre main : HWND inconnu")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, prefix + "ExecuteScript d'essai : non lancé (fenêtre main introuvable)"));
}

}  // namespace
}  // namespace ui_freeze_diag
