// The rate at which a terminal's output reaches a page in a real browser: `cat` of a 50 MB file
// in a raw terminal, its data events delivered through the bridge to a channel object of the
// page (with the channels' flow control), counted by the page until the exit event. Run under an
// X display:
//
//   xvfb-run -a build/dev/tests/admin/bench/tlp_terminal_page_benchmark
//
// TLP_BENCH_DIR chooses the folder of the file (default: the current one).
#include <cstdio>
#include <filesystem>

#include "admin/terminal_registry.h"
#include "cat_script.h"
#include "command/args.h"
#include "support/bench_page.h"

namespace {

namespace fs = std::filesystem;
using framework::Json;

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
  static const fs::path script = prepare_cat_script();
  static SystemClock clock;
  static admin::TerminalRegistry registry(clock, [] {
    return std::vector<admin::ShellCandidate>{{script.string(), "show.sh"}};
  });
  auto handler = [](framework::Invocation inv) {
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
  };
  return run_bench_page("bench.terminal", handler, [](const BenchEval& eval) {
    auto r = eval(kMeasure);
    if (!r || (*r)["bytes"].get<double>() != static_cast<double>(kCatFileBytes)) {
      std::fprintf(stderr, "benchmark failed: %s\n",
                   r ? r->dump().c_str() : r.error().text.c_str());
      return 1;
    }
    const double ms = (*r)["ms"].get<double>();
    std::printf("50 MB of terminal output to the page: %.0f ms, %.1f MB/s\n", ms,
                kCatFileBytes / 1e6 / (ms / 1000.0));
    return 0;
  });
}
