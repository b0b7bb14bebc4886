// Live statistics for the technicians: processor usage, memory, the system disk and the other
// disks, network throughput and the processor temperature, one snapshot per call. The statistics
// keep what one reading cannot give: the processor baseline, the previous network totals and the
// held temperature. Start-up manages the program's statistics; the command reads them from its
// invocation.
//
// Thread: the command thread; concurrent snapshots are served one after the other under the
// state's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/system_info.h"

namespace admin {

struct LiveStatsDisk {
  std::string mount;
  double free_gb = 0;
  double total_gb = 0;
  bool operator==(const LiveStatsDisk&) const = default;
};

struct LiveStatsSnapshot {
  float cpu_pct = 0;
  std::uint64_t ram_used_mb = 0;
  std::uint64_t ram_total_mb = 0;
  double disk_free_gb = 0;
  double disk_total_gb = 0;
  std::uint64_t net_up_bps = 0;
  std::uint64_t net_down_bps = 0;
  std::optional<float> temp_c;  // the key is left out when absent
  std::vector<LiveStatsDisk> disks;
  bool operator==(const LiveStatsSnapshot&) const = default;
};

// The reply: keys in declaration order, `temp_c` only when held (null when not finite).
jsonio::Json live_stats_json(const LiveStatsSnapshot& s);

// Where a snapshot reads from: the system-information reader's roots and the supervisor's
// temperature cache.
struct LiveStatsSources {
  SystemRoots roots;
  std::function<void()> start_cpu_temp_refresh;
  std::function<std::optional<float>()> read_cpu_temp_cache;
};

class LiveStats {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kTemperatureInterval{15};

  explicit LiveStats(LiveStatsSources sources) : sources_(std::move(sources)) {}
  // Only made while the statistics are registered, before any other thread reaches them; the
  // lock is not moved.
  LiveStats(LiveStats&& other) noexcept
      : sources_(std::move(other.sources_)), state_(std::move(other.state_)) {}

  LiveStatsSnapshot snapshot(Clock::time_point now);

 private:
  struct State {
    MachineCpuTimes cpu;
    std::uint64_t rx_total = 0;
    std::uint64_t tx_total = 0;
    Clock::time_point net_at;
    std::optional<float> temp;
    std::optional<Clock::time_point> temp_at;  // none: due at once
  };
  void evaluate_temperature(State& state, Clock::time_point now);

  LiveStatsSources sources_;
  std::mutex mu_;
  std::optional<State> state_;
};

void get_live_stats_snapshot(framework::Invocation inv);

}  // namespace admin
