// The nine section scripts against a fixture machine: small /etc, /proc, /sys and /var trees and
// the recorded output of the tools, given by stand-ins found first on PATH.
#include "admin/inventory_scripts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "platform/process_runner.h"
#include "support/temp_dir.h"

namespace admin {
namespace {

const std::string kFixtures = TLP_INVENTORY_FIXTURES_DIR;

struct Run {
  int exit_code = -1;
  std::string out;
};

// The script as the collector runs it, with the fixture root and the stand-ins.
Run run_script(std::string_view script, const std::string& root) {
  const char* path = std::getenv("PATH");
  const std::string root_path = root.starts_with('/') ? root : kFixtures + "/" + root;
  auto run = run_program({"env", std::string(kInventoryRootVariable) + "=" + root_path,
                          "PATH=" + kFixtures + "/bin:" + (path ? path : "/usr/bin:/bin"),
                          "/bin/sh", "-c", std::string(script)});
  if (!run) return {};
  return {run->exit_code, run->out};
}

TEST(InventoryScripts, PrintTheFixtureMachinesRecords) {
  struct Case {
    std::string_view section;
    std::string_view script;
    std::string want;
  };
  const Case kCases[] = {
      {"os", kOsScript,
       // PRETTY_NAME's blank runs folded; 93,784 s since the boot; btime 1765584000.
       R"j({"edition":"Debian GNU/Linux 12 (bookworm)","version":"12","build":"6.1.0-28-amd64",)j"
       R"j("uptime":"1j 2h 3min","last_boot":"2025-12-13T00:00:00Z"})j"},
      {"cpu", kCpuScript,
       R"j({"model":"AMD Ryzen 7 5800X 8-Core Processor","cores":8,"threads":16})j"},
      {"ram", kRamBanksScript,
       // The empty slot 0 is left out; slot 2 has no locator; numeric order puts 10 last.
       R"j([{"slot":"P0 CHANNEL A","size_gb":16,"speed_mhz":3200},)j"
       R"j({"slot":"BANK","size_gb":15.5,"speed_mhz":0},)j"
       R"j({"slot":"DIMM 10","size_gb":8,"speed_mhz":2666}])j"},
      {"disks", kDisksScript,
       // loop and zram left out, swap is no volume, the volume inside the encrypted partition is.
       R"j([{"model":"Samsung SSD 980 PRO 512GB","size_gb":476.9,"status":"Unknown","volumes":[)j"
       R"j({"letter":"/boot/efi","size_gb":0.5,"free_gb":0.5,"file_system":"vfat"},)j"
       R"j({"letter":"/","size_gb":468.4,"free_gb":120.3,"file_system":"ext4"}]},)j"
       R"j({"model":"sda","size_gb":1863,"status":"Unknown","volumes":[]}])j"},
      {"gpus", kGpusScript,
       // simpledrm and the connector card1-DP-1 left out; i915 has no module version.
       R"j([{"name":"Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600/6600 XT/6600M]",)j"
       R"j("driver_version":"3.58.0","vram_mb":4095},)j"
       R"j({"name":"Intel Corporation Alder Lake-S GT1 [UHD Graphics 770]",)j"
       R"j("driver_version":"6.1.0-28-amd64","vram_mb":0}])j"},
      {"nics", kNicsScript,
       // lo, the IPv6-only wlp6s0 and the MAC-less wg0 left out; the first IPv4 is the dynamic one.
       R"j([{"name":"enp5s0","mac":"A8:5E:45:0C:1D:2E","ipv4":"192.168.1.23","dhcp":true},)j"
       R"j({"name":"docker0","mac":"02:42:7F:00:00:01","ipv4":"172.17.0.1","dhcp":false}])j"},
      {"bios", kBiosScript,
       R"j({"manufacturer":"American Megatrends Inc.","version":"1.60",)j"
       R"j("motherboard":"Micro-Star International Co., Ltd. MAG B550 TOMAHAWK (MS-7C91)","serial":""})j"},
      {"software", kSoftwareScript,
       // libc6 was installed as a dependency, openssh-server removed, LibreOffice is libreoffice
       // again (letter case aside) and the first is kept; Vim-Tiny sorts beside vim.
       R"j([{"name":"firefox-esr","version":"115.12.0esr-1~deb12u1",)j"
       R"j("publisher":"Maintainers of Mozilla-related packages"},)j"
       R"j({"name":"libreoffice","version":"4:7.4.7-1+deb12u3","publisher":"Debian LibreOffice Maintainers"},)j"
       R"j({"name":"vim","version":"2:9.0.1378-2","publisher":"Debian Vim Maintainers"},)j"
       R"j({"name":"Vim-Tiny","version":"2:9.0.1378-2","publisher":""},)j"
       R"j({"name":"zsh","version":"5.9-4+b2","publisher":"Debian Zsh Maintainers"}])j"},
      {"hotfixes", kHotfixesScript,
       // Ten upgrades, newest first, across history.log and history.log.1.gz; no installs.
       R"j([{"id":"base-files 12.4+deb12u8","installed":"2026-12-12"},)j"
       R"j({"id":"tzdata 2024b-0+deb12u1","installed":"2026-12-12"},)j"
       R"j({"id":"firefox-esr 128.5.0esr-1~deb12u1","installed":"2026-12-12"},)j"
       R"j({"id":"openssl 3.0.15-1~deb12u1","installed":"2026-12-01"},)j"
       R"j({"id":"libssl3 3.0.15-1~deb12u1","installed":"2026-12-01"},)j"
       R"j({"id":"libexpat1 2.5.0-1+deb12u1","installed":"2026-11-20"},)j"
       R"j({"id":"git-man 1:2.39.5-0+deb12u1","installed":"2026-10-03"},)j"
       R"j({"id":"git 1:2.39.5-0+deb12u1","installed":"2026-10-03"},)j"
       R"j({"id":"linux-image-amd64 6.1.115-1","installed":"2026-10-03"},)j"
       R"j({"id":"libcurl4 7.88.1-10+deb12u8","installed":"2026-10-03"}])j"},
  };
  for (const auto& c : kCases) {
    const auto run = run_script(c.script, "machine");
    EXPECT_EQ(run.exit_code, 0) << c.section;
    EXPECT_EQ(run.out, c.want + "\n") << c.section;
    // A machine without the tool or the files: nothing found, exit 1, nothing printed.
    const auto bare = run_script(c.script, "bare");
    EXPECT_EQ(bare.exit_code, 1) << c.section;
    EXPECT_EQ(bare.out, "") << c.section;
  }
}

// A desktop's count of packages: the names of the automatic ones alone are far more than one
// argument of a program may hold (128 KiB).
TEST(InventoryScripts, SoftwareOfTenThousandPackages) {
  constexpr int kPackages = 10'000;
  TempDir root;
  std::string states;
  std::string listing;
  for (int i = 0; i < kPackages; ++i) {
    const std::string name = fmt::format("lib-automatic-dependency-{:05}", i);
    // Every tenth package was asked for by name.
    if (i % 10 != 0) states += fmt::format("Package: {}\nArchitecture: amd64\nAuto-Installed: 1\n\n", name);
    listing += fmt::format("ii \t{}\t1.{}-1\tDebian Team <team@example.org>\n", name, i);
  }
  ASSERT_GT(states.size(), 128u * 1024u);
  std::filesystem::create_directories(root / "var/lib/apt");
  std::filesystem::create_directories(root / "tools");
  write_file(root / "var/lib/apt/extended_states", states);
  write_file(root / "tools/dpkg-query.out", listing);

  const auto run = run_script(kSoftwareScript, root.path().string());
  ASSERT_EQ(run.exit_code, 0);
  const auto programs = nlohmann::json::parse(run.out);
  ASSERT_EQ(programs.size(), static_cast<std::size_t>(kPackages / 10));
  EXPECT_EQ(programs.front()["name"], "lib-automatic-dependency-00000");
  EXPECT_EQ(programs.front()["version"], "1.0-1");
  EXPECT_EQ(programs.front()["publisher"], "Debian Team");
  EXPECT_EQ(programs.back()["name"], "lib-automatic-dependency-09990");
}

}  // namespace
}  // namespace admin
