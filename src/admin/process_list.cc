#include "admin/process_list.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "command/reply.h"

namespace admin {

ProcessTableSample sample_process_table(const SystemRoots& roots) {
  ProcessTableSample s;
  s.processes = sample_process_loads(roots.proc);
  s.machine = read_machine_cpu_times(roots);
  return s;
}

std::vector<ProcessInfo> measure_processes(const ProcessTableSample& before,
                                           const ProcessTableSample& after) {
  std::unordered_map<std::uint32_t, std::uint64_t> ticks_before;
  for (const auto& p : before.processes) ticks_before.emplace(p.pid, p.load.cpu_ticks);
  const std::uint64_t machine_ticks = after.machine.total_ticks > before.machine.total_ticks
                                          ? after.machine.total_ticks - before.machine.total_ticks
                                          : 0;
  std::vector<ProcessInfo> out;
  out.reserve(after.processes.size());
  for (const auto& p : after.processes) {
    const auto it = ticks_before.find(p.pid);
    const std::uint64_t start = it == ticks_before.end() ? 0 : it->second;
    const std::uint64_t spent = p.load.cpu_ticks > start ? p.load.cpu_ticks - start : 0;
    // The machine's ticks count every processor, so one busy processor is 1/n of them.
    const double cpu = machine_ticks == 0 ? 0.0
                                          : 100.0 * static_cast<double>(spent) /
                                                static_cast<double>(machine_ticks) *
                                                after.machine.logical_processors;
    out.push_back({p.pid, p.name, p.load.resident_bytes, static_cast<float>(cpu)});
  }
  std::ranges::stable_sort(out, std::ranges::greater{}, &ProcessInfo::mem);
  if (out.size() > kMaxListedProcesses) out.resize(kMaxListedProcesses);
  return out;
}

std::vector<ProcessInfo> list_processes(
    const SystemRoots& roots, const std::function<void(std::chrono::milliseconds)>& wait) {
  const auto before = sample_process_table(roots);
  wait(kMeasuringInterval);
  return measure_processes(before, sample_process_table(roots));
}

void pm_list_processes(framework::Invocation inv) {
  command::reply(inv, list_processes({}, [](auto d) { std::this_thread::sleep_for(d); }));
}

}  // namespace admin
