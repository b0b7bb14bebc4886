// The machine inventory's records as its nine section scripts print them, read by the real
// section collectors: the input is split at "\n@@\n" into the outputs of the os, cpu, RAM-bank, disk, GPU,
// network, BIOS, software and hotfix scripts (an empty output is a script that printed nothing),
// the sections collected in turn on the harness's thread.
// Oracles: the inventory is written as strict JSON; every section's records, written and read back,
// write the same text again (a record with a number beyond a double writes null and reads no more).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/inventory_collection.h"
#include "admin/inventory_scripts.h"
#include "fuzz_support.h"
#include "platform/strict_json.h"

namespace {

using fuzz::check;

constexpr std::size_t kSections = 9;

// Writing `value` and reading the text back as `Read` gives the same text again.
template <class Read, class T>
void same_text_again(const T& value) {
  const std::string text = jsonio::write_compact(jsonio::write(value));
  const auto again = jsonio::read_text<Read>(text);
  if (!again) {
    check(text.find("null") != std::string::npos);
    return;
  }
  check(jsonio::write_compact(jsonio::write(*again)) == text);
}

template <class T>
void list_again(const std::vector<T>& list) {
  same_text_again<std::vector<T>>(list);
}

template <class T>
void record_again(const std::optional<T>& record) {
  if (record) same_text_again<T>(*record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto outputs = fuzz::split_parts({reinterpret_cast<const char*>(data), size}, kSections);
  const std::string_view scripts[kSections] = {
      admin::kOsScript,   admin::kCpuScript,  admin::kRamBanksScript,
      admin::kDisksScript, admin::kGpusScript, admin::kNicsScript,
      admin::kBiosScript, admin::kSoftwareScript, admin::kHotfixesScript};
  admin::InventorySources sources{
      .run_script = [&](std::string_view script, std::chrono::seconds) -> std::optional<std::string> {
        for (std::size_t i = 0; i < kSections; ++i) {
          if (script == scripts[i] && !outputs[i].empty()) return std::string(outputs[i]);
        }
        return std::nullopt;
      },
      .total_memory_bytes = [] { return std::uint64_t{8} << 30; },
      .volumes = [] { return std::vector<::VolumeInfo>{}; },
      .now = [] { return std::chrono::system_clock::time_point{}; },
  };
  // The collectors one after another on this thread (the collection gives each its own).
  admin::InventoryPermits permits(1);
  admin::SystemInventory inventory;
  auto& errors = inventory.errors;
  const auto take = [&errors](auto& field, auto section) {
    field = std::move(section.value);
    errors.insert(errors.end(), section.errors.begin(), section.errors.end());
  };
  take(inventory.os, admin::collect_os_section(permits, sources));
  take(inventory.cpu, admin::collect_cpu_section(permits, sources));
  take(inventory.ram, admin::collect_ram_section(permits, sources));
  take(inventory.disks, admin::collect_disks_section(permits, sources));
  take(inventory.gpus, admin::collect_gpus_section(permits, sources));
  take(inventory.nics, admin::collect_nics_section(permits, sources));
  take(inventory.bios, admin::collect_bios_section(permits, sources));
  take(inventory.software, admin::collect_software_section(permits, sources));
  take(inventory.hotfixes, admin::collect_hotfixes_section(permits, sources));
  check(parse_json_strict(admin::inventory_json(inventory)).has_value());

  record_again(inventory.os);
  record_again(inventory.cpu);
  record_again(inventory.bios);
  if (inventory.ram) list_again(inventory.ram->banks);
  list_again(inventory.disks);
  list_again(inventory.gpus);
  list_again(inventory.nics);
  list_again(inventory.software);
  list_again(inventory.hotfixes);
  return 0;
}
