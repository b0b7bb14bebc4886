// The machine's own tables as the readers find them under /proc: the mount table,
// processor times, memory, network counters and the neighbour table, and a MAC address a
// technician types. The input is split at "\n@@\n" into those files, written under a scratch root.
// Oracles: the volumes are block-device mounts of the table, in its order, and a MAC address that
// parses prints back to the same six bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/wake_on_lan.h"
#include "fuzz_support.h"
#include "platform/mount_info.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;

namespace {

using fuzz::check;

const fs::path& scratch_root() {
  static const fs::path root = [] {
    const fs::path& p = fuzz::scratch_folder();
    fs::create_directories(p / "proc" / "self");
    fs::create_directories(p / "proc" / "net");
    fs::create_directories(p / "dev");
    return p;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzz::split_parts({reinterpret_cast<const char*>(data), size}, 5);
  const auto& root = scratch_root();
  fuzz::write_file(root / "proc" / "self" / "mountinfo", p[0]);
  fuzz::write_file(root / "proc" / "stat", p[1]);
  fuzz::write_file(root / "proc" / "meminfo", p[2]);
  fuzz::write_file(root / "proc" / "net" / "dev", p[3]);
  fuzz::write_file(root / "proc" / "net" / "arp", p[4]);
  const SystemRoots roots{root / "proc", root / "sys", root / "dev"};

  // The volumes are the block-device mounts of the table, in its order.
  const auto mounts = parse_mountinfo(p[0]);
  check(mounts.size() <= static_cast<std::size_t>(std::ranges::count(p[0], '\n')) + 1);
  auto next = mounts.begin();
  for (const auto& v : read_volumes(roots)) {
    next = std::ranges::find_if(next, mounts.end(), [&](const MountEntry& m) {
      return m.mount_point == v.mount && m.source == v.device && !m.device.starts_with("0:");
    });
    check(next != mounts.end() && v.device.starts_with("/dev/"));
    ++next;
  }

  (void)read_machine_cpu_times(roots);
  (void)read_memory(roots);
  (void)read_network_interfaces(roots);

  if (const auto mac = admin::parse_mac_address(p[4])) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", (*mac)[0], (*mac)[1],
                  (*mac)[2], (*mac)[3], (*mac)[4], (*mac)[5]);
    check(admin::parse_mac_address(text) == mac);
    (void)admin::neighbour_addresses(*mac, roots.proc);
  }
  (void)admin::neighbour_addresses({}, roots.proc);
  return 0;
}
