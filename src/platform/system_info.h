// The system-information reader: machine processor times, memory, local volumes, network
// interfaces and temperature sensors, read from /proc, /sys and /dev (the roots are parameters so
// tests use fixtures). Every reader answers what it could read: a missing file gives zeros or an
// empty list, never an error.
//
// Thread: any (no state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_counters.h"

struct SystemRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
};

// The first line of /proc/stat: every state of every processor, in clock ticks (USER_HZ).
struct MachineCpuTimes {
  std::uint64_t total_ticks = 0;  // user, nice, system, idle, iowait, irq, softirq, steal
  std::uint64_t idle_ticks = 0;   // idle and iowait
  std::uint32_t logical_processors = 0;  // the "cpuN" lines
  bool operator==(const MachineCpuTimes&) const = default;
};
MachineCpuTimes read_machine_cpu_times(const SystemRoots& roots = {});

// Busy share of the processors between two readings, in percent; 0 when no time passed.
float cpu_usage_percent(const MachineCpuTimes& before, const MachineCpuTimes& after);

struct MemoryInfo {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  std::uint64_t swap_total_bytes = 0;
  std::uint64_t swap_free_bytes = 0;
  bool operator==(const MemoryInfo&) const = default;
};
MemoryInfo read_memory(const SystemRoots& roots = {});

struct VolumeInfo {
  std::string mount;  // the mount point
  std::string device;
  std::string label;  // from /dev/disk/by-label, empty when none
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  bool operator==(const VolumeInfo&) const = default;
};
// Filesystems mounted from block devices, in mount-table order; network and virtual filesystems
// are left out (statvfs of a dead network mount would block).
std::vector<VolumeInfo> read_volumes(const SystemRoots& roots = {});

struct NetworkInterface {
  std::string name;
  InterfaceCounters counters;
};
// The interfaces of /proc/net/dev without the loopback, which carries only the machine's own
// traffic.
std::vector<NetworkInterface> read_network_interfaces(const SystemRoots& roots = {});

struct TemperatureSensor {
  std::string label;  // processor sensors begin with "cpu "
  float celsius = 0;
  bool operator==(const TemperatureSensor&) const = default;
};
// hwmon sensors first (by device, then by input), then thermal zones. Processor sensors (the
// coretemp, k10temp and zenpower chips, the x86_pkg_temp and cpu zones) are labelled "cpu " and
// the chip or zone, then the sensor's own label when it has one.
std::vector<TemperatureSensor> read_temperatures(const SystemRoots& roots = {});
