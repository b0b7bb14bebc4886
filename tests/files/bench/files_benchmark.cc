// Receiving a 256 MiB file through the write commands (page-call JSON, base64 text, the handlers)
// against a bare loop that writes the same decoded chunks, fsyncs once and renames.
//
//   build/dev/tests/files/bench/tlp_files_benchmark [--benchmark_filter=...]
//
// TLP_BENCH_DIR chooses the folder (default: the current one); it must be on the disk to measure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/base64.h"
#include "shell/shell_app.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileBytes = 256u << 20;

fs::path bench_dir() {
  const char* dir = std::getenv("TLP_BENCH_DIR");
  fs::path p = fs::path(dir ? dir : ".") / "tlp-files-bench";
  fs::create_directories(p);
  return p;
}

std::string chunk_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 17);
  return bytes;
}

void BM_Handlers(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  const fs::path dir = bench_dir();
  const std::string text = base64_encode(chunk_bytes(chunk));
  setenv("HOME", dir.c_str(), 1);
  setenv("TLP_MACHINE_DATA_DIR", dir.c_str(), 1);
  shell::ShellApp app;
  int n = 0;
  for (auto _ : state) {
    const std::string id = "b" + std::to_string(n++);
    const framework::Json open{{"transferId", id},
                               {"filename", "bench.bin"},
                               {"destDir", dir.string()},
                               {"hostSide", false}};
    app.call("ft_open_write", open);
    // The bridge hands each handler its parsed body: a copy of it per call.
    const framework::Json body{{"transferId", id}, {"dataB64", text}, {"hostSide", false}};
    for (std::size_t done = 0; done < kFileBytes; done += chunk) app.call("ft_write_chunk", body);
    app.call("ft_close_write", framework::Json{{"transferId", id}, {"hostSide", false}});
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_BareLoop(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  const fs::path dir = bench_dir();
  const std::string bytes = chunk_bytes(chunk);
  for (auto _ : state) {
    const fs::path partial = dir / "bare.tlppart";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::size_t done = 0; done < kFileBytes; done += chunk) {
      if (::write(fd, bytes.data(), bytes.size()) < 0) state.SkipWithError("write");
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(partial.c_str(), (dir / "bare.bin").c_str());
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_Handlers)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareLoop)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
