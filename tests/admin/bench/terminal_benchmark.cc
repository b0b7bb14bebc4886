// A terminal's output path: `cat` of a 50 MB file through a terminal's reader (read, base64,
// event message) into a counting channel sink, beside a bare loop reading 8,192-byte pieces from
// a pseudo-terminal running the same `cat`. Both terminals are raw, so the bytes pass unchanged.
//
//   build/dev/tests/admin/bench/tlp_terminal_benchmark
//
// TLP_BENCH_DIR chooses the folder of the file (default: the current one).
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>

#include "admin/terminal_registry.h"
#include "cat_script.h"
#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;
using framework::Json;

// Counts the bytes of the data events and tells when the exit event has come.
class CountingSink : public framework::ChannelSink {
 public:
  Result<std::size_t> deliver(const std::string&, std::uint64_t, std::uint32_t, std::uint64_t,
                              framework::Reply message, std::function<void()> taken) override {
    const Json& json = std::get<Json>(message);
    taken();
    if (json["event"] == "data") {
      const auto& text = json["data"].get_ref<const std::string&>();
      bytes_ += text.size() / 4 * 3 - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0);
      return std::size_t{0};
    }
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_all();
    return std::size_t{0};
  }
  std::size_t wait_end() {
    std::unique_lock lock(mutex_);
    ended_cv_.wait(lock, [this] { return ended_; });
    return bytes_;  // written by the reader before the end, which the lock orders
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  std::size_t bytes_ = 0;  // the reader's; read once the end is seen
  bool ended_ = false;
};

void BM_TerminalReader(benchmark::State& state) {
  const fs::path script = prepare_cat_script();
  SystemClock clock;
  framework::PageChannels pages;
  admin::TerminalRegistry registry(clock, [&script] {
    return std::vector<admin::ShellCandidate>{{script.string(), "show.sh"}};
  });
  int n = 0;
  for (auto _ : state) {
    auto sink = std::make_shared<CountingSink>();
    const auto opened =
        registry.open({"b" + std::to_string(n++), "bench", 80, 24, pages.make(sink, "main", 1, 1)});
    if (!opened) {
      state.SkipWithError(opened.error().text.c_str());
      break;
    }
    if (sink->wait_end() != kCatFileBytes) state.SkipWithError("bytes lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCatFileBytes));
}

void BM_BareLoop(benchmark::State& state) {
  const fs::path script = prepare_cat_script();
  for (auto _ : state) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::execl(script.c_str(), script.c_str(), nullptr);
      ::_exit(127);
    }
    char buffer[8192];
    std::size_t total = 0;
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
      total += static_cast<std::size_t>(got);
    }
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    if (total != kCatFileBytes) state.SkipWithError("bytes lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCatFileBytes));
}

BENCHMARK(BM_TerminalReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
