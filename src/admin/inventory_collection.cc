#include "admin/inventory_collection.h"

#include <fmt/format.h>

#include <cmath>
#include <system_error>

#include "admin/inventory_scripts.h"
#include "admin/report_runner.h"
#include "platform/named_thread.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace admin {

void InventoryPermits::acquire() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return count_ > 0; });
  --count_;
}

void InventoryPermits::release() {
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  freed_.notify_one();
}

std::optional<std::string> run_inventory_script(std::string_view script,
                                                std::chrono::seconds limit) {
  // The report's runner is this very rule (exit 0, whole UTF-8 output, trimmed, not blank).
  return run_report_powershell(script, limit);
}

InventorySources machine_inventory_sources() {
  return {
      .run_script = run_inventory_script,
      .total_memory_bytes = [] { return read_memory().total_bytes; },
      .volumes = [] { return read_volumes(); },
      .now = [] { return std::chrono::system_clock::now(); },
  };
}

std::string format_collected_at(std::chrono::system_clock::time_point when) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  if (seconds.time_since_epoch().count() < 0) seconds = {};
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{seconds - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

double gib_one_decimal(std::uint64_t bytes) {
  return std::round(static_cast<double>(bytes) / 1073741824.0 * 10.0) / 10.0;
}

template <class T>
jsonio::Read<std::vector<T>> read_record_list(std::string_view text) {
  const std::string trimmed = trim_unicode_whitespace(text);
  if (trimmed.starts_with('[')) return jsonio::read_text<std::vector<T>>(trimmed);
  auto one = jsonio::read_text<T>(trimmed);
  if (!one) return std::unexpected(std::move(one.error()));
  return std::vector<T>{std::move(*one)};
}

template jsonio::Read<std::vector<RamBank>> read_record_list(std::string_view);
template jsonio::Read<std::vector<DiskInfo>> read_record_list(std::string_view);
template jsonio::Read<std::vector<GpuInfo>> read_record_list(std::string_view);
template jsonio::Read<std::vector<NicInfo>> read_record_list(std::string_view);
template jsonio::Read<std::vector<SoftwareEntry>> read_record_list(std::string_view);
template jsonio::Read<std::vector<HotfixEntry>> read_record_list(std::string_view);

namespace {

std::string unavailable(std::string_view key) { return fmt::format("{}: section unavailable", key); }

// The frame of the sections of one record (os, cpu, bios): no text or an unreadable one is the
// section's unavailable text.
template <class T>
SectionResult<std::optional<T>> record_section(InventoryPermits& permits,
                                               const InventorySources& sources,
                                               std::string_view key, std::string_view script) {
  InventoryPermit permit(permits);
  SectionResult<std::optional<T>> out;
  if (auto text = sources.run_script(script, kSectionScriptLimit)) {
    if (auto record = jsonio::read_text<T>(*text)) {
      out.value = std::move(*record);
      return out;
    }
  }
  out.errors.push_back(unavailable(key));
  return out;
}

// The frame of the list sections: no text is the unavailable text, an unreadable text
// "<key>: parse failed (<reader's message>)"; a list is never partly filled.
template <class T>
SectionResult<std::vector<T>> list_section(InventoryPermits& permits,
                                           const InventorySources& sources, std::string_view key,
                                           std::string_view script, std::chrono::seconds limit) {
  InventoryPermit permit(permits);
  SectionResult<std::vector<T>> out;
  const auto text = sources.run_script(script, limit);
  if (!text) {
    out.errors.push_back(unavailable(key));
  } else if (auto list = read_record_list<T>(*text)) {
    out.value = std::move(*list);
  } else {
    out.errors.push_back(fmt::format("{}: parse failed ({})", key, list.error()));
  }
  return out;
}

}  // namespace

SectionResult<std::optional<OsInfo>> collect_os_section(InventoryPermits& permits,
                                                        const InventorySources& sources) {
  return record_section<OsInfo>(permits, sources, "os", kOsScript);
}

SectionResult<std::optional<CpuInfo>> collect_cpu_section(InventoryPermits& permits,
                                                          const InventorySources& sources) {
  return record_section<CpuInfo>(permits, sources, "cpu", kCpuScript);
}

SectionResult<std::optional<RamInfo>> collect_ram_section(InventoryPermits& permits,
                                                          const InventorySources& sources) {
  InventoryPermit permit(permits);
  SectionResult<std::optional<RamInfo>> out;
  RamInfo ram;
  // Read first, so the total is known even when the script is ended at its limit.
  ram.total_gb = gib_one_decimal(sources.total_memory_bytes());
  if (const auto text = sources.run_script(kRamBanksScript, kLongSectionScriptLimit)) {
    if (auto banks = read_record_list<RamBank>(*text)) ram.banks = std::move(*banks);
  } else {
    out.errors.push_back("ram: DIMM details unavailable");
  }
  out.value = std::move(ram);
  return out;
}

SectionResult<std::vector<DiskInfo>> collect_disks_section(InventoryPermits& permits,
                                                           const InventorySources& sources) {
  InventoryPermit permit(permits);
  SectionResult<std::vector<DiskInfo>> out;
  if (const auto text = sources.run_script(kDisksScript, kSectionScriptLimit)) {
    if (auto disks = read_record_list<DiskInfo>(*text)) {
      out.value = std::move(*disks);
    } else {
      out.errors.push_back(fmt::format("disks: parse failed ({})", disks.error()));
    }
    return out;
  }
  // No text: one disk per volume the system-information reader lists.
  for (const auto& v : sources.volumes()) {
    const double size = gib_one_decimal(v.total_bytes);
    out.value.push_back({.model = to_valid_utf8(v.label),
                         .size_gb = size,
                         .status = "Unknown",
                         .volumes = {{.letter = to_valid_utf8(v.mount),
                                      .size_gb = size,
                                      .free_gb = gib_one_decimal(v.available_bytes),
                                      .file_system = ""}}});
  }
  if (out.value.empty()) out.errors.push_back(unavailable("disks"));
  return out;
}

SectionResult<std::vector<GpuInfo>> collect_gpus_section(InventoryPermits& permits,
                                                         const InventorySources& sources) {
  return list_section<GpuInfo>(permits, sources, "gpus", kGpusScript, kSectionScriptLimit);
}

SectionResult<std::vector<NicInfo>> collect_nics_section(InventoryPermits& permits,
                                                         const InventorySources& sources) {
  return list_section<NicInfo>(permits, sources, "nics", kNicsScript, kSectionScriptLimit);
}

SectionResult<std::optional<BiosInfo>> collect_bios_section(InventoryPermits& permits,
                                                            const InventorySources& sources) {
  return record_section<BiosInfo>(permits, sources, "bios", kBiosScript);
}

SectionResult<std::vector<SoftwareEntry>> collect_software_section(
    InventoryPermits& permits, const InventorySources& sources) {
  return list_section<SoftwareEntry>(permits, sources, "software", kSoftwareScript,
                                     kLongSectionScriptLimit);
}

SectionResult<std::vector<HotfixEntry>> collect_hotfixes_section(
    InventoryPermits& permits, const InventorySources& sources) {
  return list_section<HotfixEntry>(permits, sources, "hotfixes", kHotfixesScript,
                                   kSectionScriptLimit);
}

namespace {

// One collector on its thread. `result` stays empty when the collector ended by a panic (the
// thread's entry reports it and ends the thread).
template <class V>
class SectionRun {
 public:
  SectionRun(std::string_view key,
             SectionResult<V> (*collect)(InventoryPermits&, const InventorySources&),
             InventoryPermits& permits,
             const InventorySources& sources)
      : key_(key) {
    try {
      thread_ = NamedThread(fmt::format("inv-{}", key), [this, collect, &permits,
                                                         &sources](std::stop_token) {
        result_ = collect(permits, sources);
      });
    } catch (const std::system_error&) {
      result_ = SectionResult<V>{{}, {unavailable(key)}};
    }
  }

  // Waits for the collector and moves its value into `field`, its texts onto `errors`.
  void settle(V& field, std::vector<std::string>& errors) {
    if (thread_.joinable()) thread_.join();
    if (!result_) {
      field = V{};
      errors.push_back(fmt::format("{}: collector panicked", key_));
      return;
    }
    field = std::move(result_->value);
    for (auto& e : result_->errors) errors.push_back(std::move(e));
  }

 private:
  std::string_view key_;
  std::optional<SectionResult<V>> result_;  // written by the thread, read after the join
  NamedThread thread_;                      // last: joined before the result goes
};

}  // namespace

SystemInventory collect_inventory_sections(const InventorySources& sources) {
  SystemInventory inventory;
  inventory.collected_at = format_collected_at(sources.now());
  InventoryPermits permits(kInventoryPermits);
  SectionRun os("os", collect_os_section, permits, sources);
  SectionRun cpu("cpu", collect_cpu_section, permits, sources);
  SectionRun ram("ram", collect_ram_section, permits, sources);
  SectionRun disks("disks", collect_disks_section, permits, sources);
  SectionRun gpus("gpus", collect_gpus_section, permits, sources);
  SectionRun nics("nics", collect_nics_section, permits, sources);
  SectionRun bios("bios", collect_bios_section, permits, sources);
  SectionRun software("software", collect_software_section, permits, sources);
  SectionRun hotfixes("hotfixes", collect_hotfixes_section, permits, sources);
  auto& errors = inventory.errors;
  os.settle(inventory.os, errors);
  cpu.settle(inventory.cpu, errors);
  ram.settle(inventory.ram, errors);
  disks.settle(inventory.disks, errors);
  gpus.settle(inventory.gpus, errors);
  nics.settle(inventory.nics, errors);
  bios.settle(inventory.bios, errors);
  software.settle(inventory.software, errors);
  hotfixes.settle(inventory.hotfixes, errors);
  return inventory;
}

std::string inventory_json(const SystemInventory& inventory) {
  return jsonio::write_compact(jsonio::write(inventory));
}

}  // namespace admin
