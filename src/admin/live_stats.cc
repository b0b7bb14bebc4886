#include "admin/live_stats.h"

#include <algorithm>
#include <cmath>

#include "command/args.h"
#include "command/reply.h"
#include "platform/network_counters.h"

namespace admin {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr std::uint64_t kMiB = 1024 * 1024;

CounterTotals network_totals(const SystemRoots& roots) {
  std::vector<InterfaceCounters> counters;
  for (const auto& i : read_network_interfaces(roots)) counters.push_back(i.counters);
  return sum_network_counters(counters);
}

std::uint64_t rate(std::uint64_t now, std::uint64_t before, double seconds) {
  return now < before ? 0 : static_cast<std::uint64_t>(static_cast<double>(now - before) / seconds);
}

bool names_cpu(std::string label) {
  std::ranges::transform(label, label.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return label.find("cpu") != std::string::npos;
}

}  // namespace

jsonio::Json live_stats_json(const LiveStatsSnapshot& s) {
  jsonio::Json out = {{"cpu_pct", jsonio::write(s.cpu_pct)},
                      {"ram_used_mb", s.ram_used_mb},
                      {"ram_total_mb", s.ram_total_mb},
                      {"disk_free_gb", jsonio::write(s.disk_free_gb)},
                      {"disk_total_gb", jsonio::write(s.disk_total_gb)},
                      {"net_up_bps", s.net_up_bps},
                      {"net_down_bps", s.net_down_bps}};
  if (s.temp_c) out["temp_c"] = jsonio::write(*s.temp_c);
  jsonio::Json disks = jsonio::Json::array();
  for (const auto& d : s.disks) {
    disks.push_back({{"mount", d.mount},
                     {"free_gb", jsonio::write(d.free_gb)},
                     {"total_gb", jsonio::write(d.total_gb)}});
  }
  out["disks"] = std::move(disks);
  return out;
}

void LiveStats::evaluate_temperature(State& state, Clock::time_point now) {
  const auto sensors = read_temperatures(sources_.roots);
  const auto cpu = std::ranges::find_if(sensors, [](const auto& s) { return names_cpu(s.label); });
  if (cpu != sensors.end() && cpu->celsius > 0) {
    state.temp = cpu->celsius;
  } else {
    // The refresh runs in the background: this takes the previous refresh's result.
    sources_.start_cpu_temp_refresh();
    state.temp = sources_.read_cpu_temp_cache();
  }
  state.temp_at = now;
}

LiveStatsSnapshot LiveStats::snapshot(Clock::time_point now) {
  std::lock_guard lock(mu_);
  const SystemRoots& roots = sources_.roots;
  if (!state_) {
    const auto totals = network_totals(roots);
    state_ = State{read_machine_cpu_times(roots), totals.received_bytes, totals.transmitted_bytes,
                   now, std::nullopt, std::nullopt};
  }
  State& state = *state_;
  LiveStatsSnapshot out;

  const auto cpu = read_machine_cpu_times(roots);
  out.cpu_pct = cpu_usage_percent(state.cpu, cpu);
  state.cpu = cpu;

  const auto memory = read_memory(roots);
  out.ram_total_mb = memory.total_bytes / kMiB;
  out.ram_used_mb = (memory.total_bytes - std::min(memory.available_bytes, memory.total_bytes)) / kMiB;

  const auto volumes = read_volumes(roots);
  const auto system = std::ranges::find(volumes, std::string("/"), &VolumeInfo::mount);
  if (const VolumeInfo* disk = system != volumes.end() ? &*system
                               : volumes.empty()       ? nullptr
                                                       : &volumes.front()) {
    out.disk_free_gb = static_cast<double>(disk->available_bytes) / kGiB;
    out.disk_total_gb = static_cast<double>(disk->total_bytes) / kGiB;
  }
  for (const auto& v : volumes) {
    if (v.total_bytes == 0 || std::ranges::find(out.disks, v.mount, &LiveStatsDisk::mount) !=
                                  out.disks.end()) {
      continue;
    }
    out.disks.push_back({v.mount, static_cast<double>(v.available_bytes) / kGiB,
                         static_cast<double>(v.total_bytes) / kGiB});
  }
  std::ranges::sort(out.disks, {}, &LiveStatsDisk::mount);

  const auto totals = network_totals(roots);
  const double elapsed =
      std::max(now > state.net_at ? std::chrono::duration<double>(now - state.net_at).count() : 0.0,
               0.1);
  out.net_up_bps = rate(totals.transmitted_bytes, state.tx_total, elapsed);
  out.net_down_bps = rate(totals.received_bytes, state.rx_total, elapsed);
  state.rx_total = totals.received_bytes;
  state.tx_total = totals.transmitted_bytes;
  state.net_at = now;

  if (!state.temp) state.temp = sources_.read_cpu_temp_cache();
  if (!state.temp_at ||
      std::chrono::duration_cast<std::chrono::seconds>(now - *state.temp_at) >= kTemperatureInterval) {
    evaluate_temperature(state, now);
  }
  out.temp_c = state.temp;
  return out;
}

void get_live_stats_snapshot(framework::Invocation inv) {
  command::Args args(inv);
  auto* stats = args.state<LiveStats>("stats");
  if (stats == nullptr) return;
  command::reply_json(inv, live_stats_json(stats->snapshot(LiveStats::Clock::now())));
}

}  // namespace admin
