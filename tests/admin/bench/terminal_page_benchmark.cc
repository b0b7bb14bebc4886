// The rate at which a terminal's output reaches a page in a real browser: `cat` of a 50 MB file
// in a raw terminal, its data events delivered through the bridge to a channel object of the
// page (with the channels' flow control), counted by the page until the exit event. Run under an
// X display:
//
//   xvfb-run -a build/dev/tests/admin/bench/tlp_terminal_page_benchmark
//
// TLP_BENCH_DIR chooses the folder of the file (default: the current one).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "admin/terminal_registry.h"
#include "cat_script.h"
#include "command/args.h"
#include "config/security_policy.h"
#include "framework/app_handle.h"
#include "framework/builder.h"
#include "framework/chromium/chromium_runtime.h"
#include "platform/log.h"
#include "platform/panic.h"

namespace {

namespace fs = std::filesystem;
using framework::Json;

Result<Json> eval(framework::AppHandle h, const std::string& script) {
  std::promise<Result<Json>> p;
  (void)h.run_on_main([&] {
    h.get_window("main")->execute_script(script,
                                         [&p](Result<Json> r) { p.set_value(std::move(r)); });
  });
  return p.get_future().get();
}

// The page counts the decoded size of every data event, as the host page relays them.
const char* kMeasure = R"JS((async () => {
  const ipc = window.__TLP_IPC__;
  const channel = new ipc.Channel();
  let bytes = 0;
  const start = performance.now();
  const ended = new Promise((resolve) => {
    channel.onmessage = (m) => {
      if (m.event === 'data') bytes += m.data.length / 4 * 3 - (m.data.endsWith('==') ? 2 : m.data.endsWith('=') ? 1 : 0);
      else resolve();
    };
  });
  await ipc.invoke('term_open', {id: 'bench', viewerId: 'bench', cols: 80, rows: 24, onEvent: channel});
  await ended;
  return {bytes, ms: performance.now() - start};
})())JS";

}  // namespace

int main() {
  mark_main_thread();
  hostlog::install_stream_sink(2, false);
  static const fs::path script = prepare_cat_script();
  static SystemClock clock;
  static admin::TerminalRegistry registry(clock, [] {
    return std::vector<admin::ShellCandidate>{{script.string(), "show.sh"}};
  });
  const auto profile = fs::temp_directory_path() / "tlp-terminal-page-benchmark";
  static const framework::AssetServer assets(framework::embedded_assets(),
                                             std::string(config::kContentSecurityPolicy),
                                             framework::random_nonce);
  int status = 1;
  framework::Builder builder;
  builder.invoke_handler([](framework::Invocation inv) {
    if (inv.command() != "term_open") {
      inv.release();
      return false;
    }
    command::Args args(inv);
    auto id = args.required<std::string>("id");
    auto events = id ? args.channel("onEvent") : std::nullopt;
    if (!events) return true;
    auto opened = registry.open({*id, "bench", 80, 24, std::move(*events)});
    if (opened) {
      inv.resolve(Json());
    } else {
      inv.reject(opened.error().text);
    }
    return true;
  });
  builder.setup([&](framework::AppHandle& app) -> Result<void> {
    std::thread([&, app]() mutable {
      for (int i = 0; i < 200; ++i) {
        auto ready = eval(app, "document.readyState === 'complete' && !!window.__TLP_IPC__");
        if (ready && *ready == Json(true)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      auto r = eval(app, kMeasure);
      if (r && (*r)["bytes"].get<double>() == static_cast<double>(kCatFileBytes)) {
        const double ms = (*r)["ms"].get<double>();
        std::printf("50 MB of terminal output to the page: %.0f ms, %.1f MB/s\n", ms,
                    kCatFileBytes / 1e6 / (ms / 1000.0));
        status = 0;
      } else {
        std::fprintf(stderr, "benchmark failed: %s\n",
                     r ? r->dump().c_str() : r.error().text.c_str());
      }
      app.exit(status);
    }).detach();
    return {};
  });
  framework::WindowDefinition main_window;
  main_window.label = "main";
  main_window.url = "index.html";
  main_window.visible = false;
  auto app = builder.build(framework::AppConfig{"bench.terminal", {main_window}},
                           [&](framework::AppCore& core) {
                             framework::LaunchOptions options;
                             options.profile_dir = profile;
                             return framework::ChromiumRuntime::start(core, options, assets);
                           });
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().text.c_str());
    return 1;
  }
  const int code = (*app)->run();
  fs::remove_all(profile);
  return code;
}
