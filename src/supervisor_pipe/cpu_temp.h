// The processor temperature from the supervisor, for the live statistics. The exchange never runs
// on a caller's thread: a refresh thread ("cpu-temp"), at most one at a time, asks the supervisor
// and leaves the answer in a cache that the statistics read.
//
// Thread: any for the start and the read; the exchange on the refresh thread only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "supervisor_pipe/pipe_stream.h"

namespace supervisor_pipe {

class CpuTempCache {
 public:
  std::optional<float> read() const;
  void store(std::optional<float> value);
  // True when this call set the running flag (no refresh was under way).
  bool try_begin() { return !running_.exchange(true); }
  void end() { running_.store(false); }
  bool running() const { return running_.load(); }

 private:
  mutable std::mutex mu_;
  std::optional<float> value_;
  std::atomic<bool> running_{false};
};

// One "CTQ1"/"CTR1" exchange: the temperature when the presence byte is not 0 and the value is
// finite; nothing on any failure.
std::optional<float> ask_cpu_temperature(PipeConnector& connector);

// One refresh: the exchange, its outcome stored (absence replaces a good value), then the running
// flag cleared, in that order.
void query_cpu_temperature(CpuTempCache& cache, PipeConnector& connector);

// Starts `body` on a thread of its own; false when the thread cannot start.
using StartThread = std::function<bool(std::function<void()> body)>;

// Starts a refresh unless one runs; returns at once. A thread that cannot start clears the flag.
void start_cpu_temp_refresh(CpuTempCache& cache, PipeConnector& connector,
                            const StartThread& start_thread);

// The temperature cache as start-up hands it to the warm-up command and the live statistics, a
// managed state: refreshed over the supervisor link's connector on "cpu-temp" threads. Copies
// share the cache; a running refresh keeps it alive.
class CpuTemperature {
 public:
  explicit CpuTemperature(std::shared_ptr<PipeConnector> connector);

  // Starts a refresh unless one runs; returns at once.
  void refresh() const;
  std::optional<float> read() const;

 private:
  struct Shared {
    CpuTempCache cache;
    std::shared_ptr<PipeConnector> connector;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace supervisor_pipe
