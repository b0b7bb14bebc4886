// The technician's process list: every process with its memory and its processor load over a
// 200 ms measurement, the 200 heaviest in memory first.
//
// Thread: the command runs on the asynchronous runtime's blocking pool, so that the 200 ms wait
// holds up no other command.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/process_table.h"
#include "platform/system_info.h"

namespace admin {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string name;
  std::uint64_t mem = 0;  // resident bytes at the second sample
  float cpu = 0;          // percent of one logical processor; may exceed 100
  bool operator==(const ProcessInfo&) const = default;
};

inline constexpr std::size_t kMaxListedProcesses = 200;
inline constexpr std::chrono::milliseconds kMeasuringInterval{200};

// One sample of the process table with the machine's processor times.
struct ProcessTableSample {
  std::vector<ProcessLoadEntry> processes;
  MachineCpuTimes machine;
};
ProcessTableSample sample_process_table(const SystemRoots& roots);

// The processes of `after`, with their load since `before` (a process new in `after` counts from
// 0), sorted by memory, largest first, stably, and cut to 200.
std::vector<ProcessInfo> measure_processes(const ProcessTableSample& before,
                                           const ProcessTableSample& after);

// Two samples `interval` apart; `wait` stands for the pause so tests need not sleep.
std::vector<ProcessInfo> list_processes(
    const SystemRoots& roots,
    const std::function<void(std::chrono::milliseconds)>& wait);

void pm_list_processes(framework::Invocation inv);

}  // namespace admin

template <>
struct jsonio::Struct<admin::ProcessInfo> {
  using S = admin::ProcessInfo;
  static constexpr std::string_view kName = "ProcessInfo";
  static constexpr auto kFields = std::tuple{field("pid", &S::pid), field("name", &S::name),
                                             field("mem", &S::mem), field("cpu", &S::cpu)};
};
