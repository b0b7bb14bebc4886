// The machine's own tables as the readers find them under /proc: the mount table,
// processor times, memory, network counters and the neighbour table, and a MAC address a
// technician types. The input is split at "\n@@\n" into those files, written under a scratch root.
// Oracles: the volumes are block-device mounts of the table, in its order, and a MAC address that
// parses prints back to the same six bytes.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "admin/wake_on_lan.h"
#include "platform/mount_info.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const fs::path& scratch_root() {
  static const fs::path root = [] {
    std::string dir = (fs::temp_directory_path() / "tlp-fuzz-XXXXXX").string();
    check(::mkdtemp(dir.data()) != nullptr);
    const fs::path p(dir);
    fs::create_directories(p / "proc" / "self");
    fs::create_directories(p / "proc" / "net");
    fs::create_directories(p / "dev");
    return p;
  }();
  return root;
}

void write(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::string_view> parts(std::string_view bytes, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const auto at = bytes.find("\n@@\n");
    if (at == std::string_view::npos) break;
    out.push_back(bytes.substr(0, at));
    bytes.remove_prefix(at + 4);
  }
  out.push_back(bytes);
  out.resize(count);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = parts({reinterpret_cast<const char*>(data), size}, 5);
  const auto& root = scratch_root();
  write(root / "proc" / "self" / "mountinfo", p[0]);
  write(root / "proc" / "stat", p[1]);
  write(root / "proc" / "meminfo", p[2]);
  write(root / "proc" / "net" / "dev", p[3]);
  write(root / "proc" / "net" / "arp", p[4]);
  const SystemRoots roots{root / "proc", root / "sys", root / "dev"};

  // The volumes are the block-device mounts of the table, in its order.
  const auto mounts = parse_mountinfo(p[0]);
  check(mounts.size() <= static_cast<std::size_t>(std::ranges::count(p[0], '\n')) + 1);
  auto next = mounts.begin();
  for (const auto& v : read_volumes(roots)) {
    next = std::ranges::find_if(next, mounts.end(), [&](const MountEntry& m) {
      return m.mount_point == v.mount && m.source == v.device;
    });
    check(next != mounts.end() && v.device.starts_with("/dev/") && !next->device.starts_with("0:"));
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
