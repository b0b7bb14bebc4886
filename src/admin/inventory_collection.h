// The inventory's collection: nine section collectors on threads of their own, at most four
// section scripts at a time, every problem of a section turned into a text of `errors`.
//
// Thread: collect_inventory_sections blocks its caller (a blocking-pool thread of the command)
// until the nine collectors have ended; the sources are called from the collector threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/inventory_records.h"
#include "platform/system_info.h"

namespace admin {

inline constexpr unsigned kInventoryPermits = 4;
inline constexpr std::chrono::seconds kSectionScriptLimit{20};
inline constexpr std::chrono::seconds kLongSectionScriptLimit{40};  // ram and software

// The gate of one collection: a collector takes a permit before its script starts and gives it
// back once its value is built.
class InventoryPermits {
 public:
  explicit InventoryPermits(unsigned count) : count_(count) {}
  void acquire();
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned count_;  // guarded by mutex_
};

// One permit held for a scope: given back on every path, a collector's panic included.
class InventoryPermit {
 public:
  explicit InventoryPermit(InventoryPermits& permits) : permits_(permits) { permits_.acquire(); }
  ~InventoryPermit() { permits_.release(); }
  InventoryPermit(const InventoryPermit&) = delete;
  InventoryPermit& operator=(const InventoryPermit&) = delete;

 private:
  InventoryPermits& permits_;
};

// Runs one section script as `/bin/sh -c <script>` through the process runner, reading its
// standard output: the output trimmed of white space when the script exited with 0 within
// `limit` and printed UTF-8 that is not blank; nothing otherwise. Never an error.
std::optional<std::string> run_inventory_script(std::string_view script,
                                                std::chrono::seconds limit);

// What the collectors read besides their scripts; tests put fakes in.
struct InventorySources {
  std::function<std::optional<std::string>(std::string_view script, std::chrono::seconds limit)>
      run_script;
  std::function<std::uint64_t()> total_memory_bytes;
  std::function<std::vector<::VolumeInfo>()> volumes;
  std::function<std::chrono::system_clock::time_point()> now;
};
// The machine's own: run_inventory_script, the system-information reader and the system clock.
InventorySources machine_inventory_sources();

template <class V>
struct SectionResult {
  V value{};
  std::vector<std::string> errors;
};

SectionResult<std::optional<OsInfo>> collect_os_section(InventoryPermits& permits,
                                                        const InventorySources& sources);
SectionResult<std::optional<CpuInfo>> collect_cpu_section(InventoryPermits& permits,
                                                          const InventorySources& sources);
SectionResult<std::optional<RamInfo>> collect_ram_section(InventoryPermits& permits,
                                                          const InventorySources& sources);
SectionResult<std::vector<DiskInfo>> collect_disks_section(InventoryPermits& permits,
                                                           const InventorySources& sources);
SectionResult<std::vector<GpuInfo>> collect_gpus_section(InventoryPermits& permits,
                                                         const InventorySources& sources);
SectionResult<std::vector<NicInfo>> collect_nics_section(InventoryPermits& permits,
                                                         const InventorySources& sources);
SectionResult<std::optional<BiosInfo>> collect_bios_section(InventoryPermits& permits,
                                                            const InventorySources& sources);
SectionResult<std::vector<SoftwareEntry>> collect_software_section(
    InventoryPermits& permits, const InventorySources& sources);
SectionResult<std::vector<HotfixEntry>> collect_hotfixes_section(
    InventoryPermits& permits, const InventorySources& sources);

// Starts the nine collectors, joins them in section order and assembles the inventory; never
// fails (a section's problems are texts of `errors`, "<key>: collector panicked" for a collector
// that ended by a panic).
SystemInventory collect_inventory_sections(const InventorySources& sources);

// YYYY-MM-DDTHH:MM:SSZ in UTC, the fraction of a second dropped; a time before 1970 as 1970.
std::string format_collected_at(std::chrono::system_clock::time_point when);

// bytes / 2^30 with one decimal, halves away from zero.
double gib_one_decimal(std::uint64_t bytes);

// A list section's records: an array of records, or one record as a list of one.
template <class T>
jsonio::Read<std::vector<T>> read_record_list(std::string_view text);

}  // namespace admin
