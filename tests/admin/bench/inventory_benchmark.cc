// The inventory on this machine: each section script run alone, then the whole collection (nine
// collectors, four scripts at a time). The aim is a collection within 1.25x of its slowest
// section run alone.
#include <benchmark/benchmark.h>

#include "admin/inventory_collection.h"
#include "admin/inventory_scripts.h"

namespace {

void section(benchmark::State& state, std::string_view script, std::chrono::seconds limit) {
  for (auto _ : state) benchmark::DoNotOptimize(admin::run_inventory_script(script, limit));
}

void collection(benchmark::State& state) {
  const auto sources = admin::machine_inventory_sources();
  for (auto _ : state) benchmark::DoNotOptimize(admin::collect_inventory_sections(sources));
}

using admin::kLongSectionScriptLimit;
using admin::kSectionScriptLimit;

BENCHMARK_CAPTURE(section, os, admin::kOsScript, kSectionScriptLimit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(section, cpu, admin::kCpuScript, kSectionScriptLimit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(section, ram, admin::kRamBanksScript, kLongSectionScriptLimit)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(section, disks, admin::kDisksScript, kSectionScriptLimit)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(section, gpus, admin::kGpusScript, kSectionScriptLimit)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(section, nics, admin::kNicsScript, kSectionScriptLimit)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(section, bios, admin::kBiosScript, kSectionScriptLimit)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(section, software, admin::kSoftwareScript, kLongSectionScriptLimit)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(section, hotfixes, admin::kHotfixesScript, kSectionScriptLimit)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(collection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
