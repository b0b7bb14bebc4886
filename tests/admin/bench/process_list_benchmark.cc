// One sample of the process table (1,000 processes of a /proc fixture) beside a bare loop that
// reads the same files (stat, statm, the exe link); the aim is within 1.5 times the bare loop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "admin/process_list.h"

namespace fs = std::filesystem;

namespace {

constexpr int kProcesses = 1000;

// Made on first use, removed at exit.
struct Fixture {
  fs::path root;
  Fixture() {
    char name[] = "/tmp/tlp-proc-bench-XXXXXX";
    root = ::mkdtemp(name);
    for (int pid = 1; pid <= kProcesses; ++pid) {
      const fs::path p = root / std::to_string(pid);
      fs::create_directories(p);
      std::ofstream(p / "stat") << pid << " (worker-" << pid
                                << ") S 1 1 1 0 -1 4194560 100 0 0 0 " << pid * 3
                                << " 7 0 0 20 0 1 0 100 1000000 200\n";
      std::ofstream(p / "statm") << "5000 " << pid * 10 << " 300 10 0 400 0\n";
      fs::create_symlink("/usr/bin/worker-" + std::to_string(pid), p / "exe");
    }
    std::ofstream(root / "stat") << "cpu  100 0 50 1000 0 0 0 0 0 0\ncpu0 100 0 50 1000 0 0 0 0\n";
  }
  ~Fixture() { fs::remove_all(root); }
};

const fs::path& fixture() {
  static const Fixture f;
  return f.root;
}

void read_whole(const fs::path& p, std::string& into) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  into.clear();
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
}

void BM_SampleProcessTable(benchmark::State& state) {
  const SystemRoots roots{.proc = fixture()};
  for (auto _ : state) benchmark::DoNotOptimize(admin::sample_process_table(roots));
}
BENCHMARK(BM_SampleProcessTable)->Unit(benchmark::kMillisecond);

void BM_BareLoopOverTheSameFiles(benchmark::State& state) {
  std::string text;
  char link[4096];
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(fixture())) {
      if (!entry.is_directory()) continue;
      read_whole(entry.path() / "stat", text);
      bytes += text.size();
      read_whole(entry.path() / "statm", text);
      bytes += text.size();
      bytes += static_cast<std::size_t>(::readlink((entry.path() / "exe").c_str(), link, sizeof link));
    }
    read_whole(fixture() / "stat", text);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BareLoopOverTheSameFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
