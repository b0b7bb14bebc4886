#include "support/bench_page.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "config/security_policy.h"
#include "framework/app_handle.h"
#include "framework/builder.h"
#include "framework/chromium/chromium_runtime.h"
#include "platform/log.h"
#include "platform/panic.h"

namespace {

using framework::Json;

constexpr const char* kNoMainWindow = "window main not built";

Result<Json> eval(framework::AppHandle h, const std::string& script) {
  std::promise<Result<Json>> p;
  (void)h.run_on_main([&] {
    const auto window = h.get_window("main");
    if (window == nullptr) return p.set_value(fail(kNoMainWindow));
    window->execute_script(script, [&p](Result<Json> r) { p.set_value(std::move(r)); });
  });
  return p.get_future().get();
}

}  // namespace

int run_bench_page(std::string app_id, std::function<bool(framework::Invocation)> handler,
                   std::function<int(const BenchEval&)> measure, bool show) {
  mark_main_thread();
  hostlog::install_stream_sink(2, false);
  const auto profile = std::filesystem::temp_directory_path() / ("tlp-" + app_id);
  static const framework::AssetServer assets(framework::embedded_assets(),
                                             std::string(config::kContentSecurityPolicy),
                                             framework::random_nonce);
  framework::Builder builder;
  builder.invoke_handler(std::move(handler));
  builder.setup([&](framework::AppHandle& app) -> Result<void> {
    // A window the browser did not show in time (a machine under heavy load) is left out: the
    // benchmark then ends with 1, naming it.
    const auto window = app.get_window("main");
    if (window == nullptr) {
      std::fprintf(stderr, "%s\n", kNoMainWindow);
      app.exit(1);
      return {};
    }
    if (show) (void)window->show();
    std::thread([&, app]() mutable {
      for (int i = 0; i < 200; ++i) {
        auto ready = eval(app, "document.readyState === 'complete' && !!window.__TLP_IPC__");
        if (ready && *ready == Json(true)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      app.exit(measure([&app](const std::string& script) { return eval(app, script); }));
    }).detach();
    return {};
  });
  framework::WindowDefinition main_window;
  main_window.label = "main";
  main_window.url = "index.html";
  main_window.visible = false;
  auto app =
      builder.build(framework::AppConfig{app_id, {main_window}, std::nullopt}, [&](framework::AppCore& core) {
        framework::LaunchOptions options;
        options.profile_dir = profile;
        return framework::ChromiumRuntime::start(core, options, assets);
      });
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().text.c_str());
    return 1;
  }
  const int code = (*app)->run();
  std::filesystem::remove_all(profile);
  return code;
}
