#include "platform/system_info.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(SystemInfo, MachineCpuAndMemory) {
  TempDir proc;
  write_file(proc / "stat",
             "cpu  100 5 20 800 40 1 2 3 7 0\ncpu0 1 0 0 1\ncpu1 1 0 0 1\nintr 5\nctxt 9\n");
  write_file(proc / "meminfo",
             "MemTotal:       16000 kB\nMemFree:  1 kB\nMemAvailable:   4000 kB\n"
             "SwapTotal:       2048 kB\nSwapFree:        1024 kB\n");
  const SystemRoots roots{.proc = proc.path()};
  // Guest time (7) is already inside user time.
  EXPECT_EQ(read_machine_cpu_times(roots), (MachineCpuTimes{971, 840, 2}));
  EXPECT_EQ(read_memory(roots), (MemoryInfo{16000 * 1024, 4000 * 1024, 2048 * 1024, 1024 * 1024}));
  EXPECT_EQ(cpu_usage_percent({1000, 800, 2}, {1200, 900, 2}), 50.0f);
  EXPECT_EQ(cpu_usage_percent({1000, 800, 2}, {1000, 800, 2}), 0.0f);
  EXPECT_EQ(read_memory({.proc = proc / "missing"}), MemoryInfo{});
}

TEST(SystemInfo, NetworkInterfacesLeaveOutLoopback) {
  TempDir proc;
  fs::create_directories(proc / "net");
  write_file(proc / "net" / "dev",
             "Inter-|   Receive                            |  Transmit\n"
             " face |bytes    packets errs drop fifo frame compressed multicast|bytes ...\n"
             "    lo: 5000 10 0 0 0 0 0 0 5000 10 0 0 0 0 0 0\n"
             "  eth0: 123456 100 0 0 0 0 0 0 654321 90 0 0 0 0 0 0\n"
             "wlan0:7 1 0 0 0 0 0 0 8 1 0 0 0 0 0 0\n");
  const auto got = read_network_interfaces({.proc = proc.path()});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "eth0");
  EXPECT_EQ(got[0].counters.received_bytes, 123456u);
  EXPECT_EQ(got[0].counters.transmitted_bytes, 654321u);
  EXPECT_EQ(got[1].name, "wlan0");
  EXPECT_EQ(got[1].counters.transmitted_bytes, 8u);
}

TEST(SystemInfo, TemperaturesNameProcessorSensorsCpu) {
  TempDir sys;
  const fs::path hwmon = sys / "class/hwmon";
  fs::create_directories(hwmon / "hwmon10");
  fs::create_directories(hwmon / "hwmon2");
  write_file(hwmon / "hwmon2/name", "coretemp\n");
  write_file(hwmon / "hwmon2/temp1_input", "47500\n");
  write_file(hwmon / "hwmon2/temp1_label", "Package id 0\n");
  write_file(hwmon / "hwmon2/temp2_input", "not a number\n");
  write_file(hwmon / "hwmon10/name", "nvme\n");
  write_file(hwmon / "hwmon10/temp1_input", "-1000\n");
  const fs::path thermal = sys / "class/thermal";
  fs::create_directories(thermal / "thermal_zone0");
  fs::create_directories(thermal / "thermal_zone1");
  fs::create_directories(thermal / "cooling_device0");
  write_file(thermal / "thermal_zone0/type", "acpitz\n");
  write_file(thermal / "thermal_zone0/temp", "27800\n");
  write_file(thermal / "thermal_zone1/type", "x86_pkg_temp\n");
  write_file(thermal / "thermal_zone1/temp", "51000\n");
  const std::vector<TemperatureSensor> want = {{"cpu coretemp Package id 0", 47.5f},
                                               {"nvme", -1.0f},
                                               {"acpitz", 27.8f},
                                               {"cpu x86_pkg_temp", 51.0f}};
  EXPECT_EQ(read_temperatures({.sys = sys.path()}), want);
  EXPECT_TRUE(read_temperatures({.sys = sys / "none"}).empty());
}

TEST(SystemInfo, VolumesAreBlockDeviceMountsWithLabels) {
  TempDir root;
  const fs::path mnt = root / "my disk";
  fs::create_directories(mnt);
  fs::create_directories(root / "proc/self");
  fs::create_directories(root / "dev/disk/by-label");
  write_file(root / "dev/sda1", "");
  fs::create_symlink("../../sda1", root / "dev/disk/by-label/DATA\\x20ONE");
  std::string escaped = mnt.string();
  escaped.replace(escaped.find(' '), 1, "\\040");
  write_file(root / "proc/self/mountinfo",
             "22 1 8:1 / " + escaped + " rw,relatime shared:1 - ext4 /dev/sda1 rw\n" +
                 "23 22 0:21 / /run rw - tmpfs tmpfs rw\n" +
                 "24 22 0:40 / /net rw - nfs4 server:/x rw\n" +
                 "25 22 8:2 / /nowhere/that/exists rw - ext4 /dev/sda2 rw\n");
  const auto got = read_volumes({.proc = root / "proc", .dev = root / "dev"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].mount, mnt.string());
  EXPECT_EQ(got[0].device, "/dev/sda1");
  EXPECT_EQ(got[0].label, "DATA ONE");
  EXPECT_GT(got[0].total_bytes, 0u);
  EXPECT_LE(got[0].available_bytes, got[0].total_bytes);
  // A mount point that cannot be measured is listed with size 0.
  EXPECT_EQ(got[1], (VolumeInfo{"/nowhere/that/exists", "/dev/sda2", "", 0, 0}));
}

}  // namespace
