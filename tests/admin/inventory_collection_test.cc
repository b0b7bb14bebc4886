#include "admin/inventory_collection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "admin/inventory.h"
#include "admin/inventory_scripts.h"
#include "platform/panic.h"
#include "platform/strict_json.h"

namespace admin {
namespace {

using namespace std::chrono_literals;

const std::map<std::string_view, std::string_view> kSectionOf = {
    {kOsScript.data(), "os"},         {kCpuScript.data(), "cpu"},
    {kRamBanksScript.data(), "ram"},  {kDisksScript.data(), "disks"},
    {kGpusScript.data(), "gpus"},     {kNicsScript.data(), "nics"},
    {kBiosScript.data(), "bios"},     {kSoftwareScript.data(), "software"},
    {kHotfixesScript.data(), "hotfixes"}};

std::string_view section_of(std::string_view script) {
  for (const auto& [text, key] : kSectionOf) {
    if (text.data() == script.data()) return key;
  }
  return "?";
}

// Every section answering what a sound machine prints.
const std::map<std::string_view, std::string> kGoodOutput = {
    {"os", R"j({"edition":"Debian GNU/Linux 12 (bookworm)","version":"12","build":"6.1.0-28-amd64","uptime":"1j 2h 3min","last_boot":"2026-12-12T21:00:00Z"})j"},
    {"cpu", R"j({"model":"AMD Ryzen 7 5800X 8-Core Processor","cores":8,"threads":16})j"},
    {"ram", R"j([{"slot":"P0 CHANNEL A","size_gb":16,"speed_mhz":3200}])j"},
    {"disks", R"j([{"model":"Samsung SSD","size_gb":476.9,"status":"Unknown","volumes":[{"letter":"/","size_gb":468.4,"free_gb":120.3,"file_system":"ext4"}]}])j"},
    {"gpus", R"j({"name":"Intel Corporation UHD Graphics 770","driver_version":"6.1.0-28-amd64","vram_mb":0})j"},
    {"nics", R"j([{"name":"enp5s0","mac":"A8:5E:45:0C:1D:2E","ipv4":"192.168.1.23","dhcp":true}])j"},
    {"bios", R"j({"manufacturer":"AMI","version":"1.60","motherboard":"MSI B550","serial":""})j"},
    {"software", R"j([{"name":"vim","version":"2:9.0","publisher":"Debian Vim Maintainers"}])j"},
    {"hotfixes", R"j({"id":"tzdata 2024b","installed":"2026-12-12"})j"},
};

InventorySources fake_sources(
    std::function<std::optional<std::string>(std::string_view key)> answer) {
  return {
      .run_script = [answer](std::string_view script,
                             std::chrono::seconds) { return answer(section_of(script)); },
      .total_memory_bytes = [] { return std::uint64_t{16} << 30; },
      .volumes = [] { return std::vector<::VolumeInfo>{}; },
      .now = [] { return std::chrono::system_clock::time_point(1765670399999ms); },
  };
}

TEST(InventoryCollection, EverySectionAnswering) {
  const auto inventory = collect_inventory_sections(fake_sources(
      [](std::string_view key) { return std::optional<std::string>(kGoodOutput.at(key)); }));
  EXPECT_EQ(inventory.collected_at, "2025-12-13T23:59:59Z");  // never rounded up
  EXPECT_TRUE(inventory.errors.empty());
  ASSERT_TRUE(inventory.os && inventory.cpu && inventory.ram && inventory.bios);
  EXPECT_EQ(inventory.cpu->threads, 16u);
  EXPECT_EQ(inventory.ram->total_gb, 16.0);
  EXPECT_EQ(inventory.ram->banks.size(), 1u);
  EXPECT_EQ(inventory.gpus.size(), 1u);
  EXPECT_EQ(inventory.hotfixes.size(), 1u);
}

TEST(InventoryCollection, EachSectionSaysWhatWentWrong) {
  struct Case {
    std::string_view name;
    std::map<std::string_view, std::optional<std::string>> outputs;  // others sound
    std::vector<std::string> errors;
  };
  const Case kCases[] = {
      {"nothing at all",
       {{"os", {}}, {"cpu", {}}, {"ram", {}}, {"disks", {}}, {"gpus", {}}, {"nics", {}},
        {"bios", {}}, {"software", {}}, {"hotfixes", {}}},
       {"os: section unavailable", "cpu: section unavailable", "ram: DIMM details unavailable",
        "disks: section unavailable", "gpus: section unavailable", "nics: section unavailable",
        "bios: section unavailable", "software: section unavailable",
        "hotfixes: section unavailable"}},
      {"records that do not read",
       {{"os", R"j({"edition":"x","version":null,"build":"1","uptime":"0min","last_boot":""})j"},
        {"cpu", R"j([{"model":"a","cores":1,"threads":1},{"model":"b","cores":1,"threads":1}])j"},
        {"ram", "not json"},
        {"disks", "not json"},
        {"gpus", R"j({"name":"x","driver_version":"1"})j"},
        {"bios", R"j({"manufacturer":"a","version":"b","motherboard":"c","serial":"d"} {})j"}},
       {"os: section unavailable", "cpu: section unavailable",
        "disks: parse failed (expected ident at line 1 column 2)",
        "gpus: parse failed (missing field `vram_mb` at line 1 column 33)",
        "bios: section unavailable"}},
  };
  for (const auto& c : kCases) {
    const auto inventory = collect_inventory_sections(fake_sources([&](std::string_view key) {
      const auto it = c.outputs.find(key);
      return it != c.outputs.end() ? it->second : std::optional<std::string>(kGoodOutput.at(key));
    }));
    EXPECT_EQ(inventory.errors, c.errors) << c.name;
    if (c.outputs.contains("cpu")) {
      EXPECT_FALSE(inventory.cpu) << c.name;
    }
    // The memory total never comes from the script.
    ASSERT_TRUE(inventory.ram) << c.name;
    EXPECT_EQ(inventory.ram->total_gb, 16.0) << c.name;
    EXPECT_TRUE(inventory.ram->banks.empty()) << c.name;
  }
}

TEST(InventoryCollection, DisksFallBackToTheMountedVolumes) {
  auto sources = fake_sources([](std::string_view key) {
    return key == "disks" ? std::nullopt : std::optional<std::string>(kGoodOutput.at(key));
  });
  sources.volumes = [] {
    return std::vector<::VolumeInfo>{
        {"/", "/dev/nvme0n1p2", "System", 512'104'300'544, 129'117'609'984},  // 476.94 / 120.25
        {"/media/usb", "/dev/sdb1", "", 268'435'456, 134'217'728}};
  };
  const auto inventory = collect_inventory_sections(sources);
  EXPECT_TRUE(inventory.errors.empty());
  ASSERT_EQ(inventory.disks.size(), 2u);
  EXPECT_EQ(inventory.disks[0],
            (DiskInfo{"System", 476.9, "Unknown", {{"/", 476.9, 120.3, ""}}}));
  EXPECT_EQ(inventory.disks[1], (DiskInfo{"", 0.3, "Unknown", {{"/media/usb", 0.3, 0.1, ""}}}));
}

TEST(InventoryCollection, TheMemoryTotalRoundsHalvesAwayFromZero) {
  struct Case {
    std::uint64_t bytes;
    double want;
  };
  const Case kCases[] = {{std::uint64_t{16} << 30, 16.0}, {8'482'135'998, 7.9},
                         {std::uint64_t{1} << 28, 0.3}, {0, 0.0}};
  for (const auto& c : kCases) EXPECT_EQ(gib_one_decimal(c.bytes), c.want) << c.bytes;
}

TEST(InventoryCollection, TheFirstSecondsOfTheEpochAndBefore) {
  using std::chrono::system_clock;
  EXPECT_EQ(format_collected_at(system_clock::time_point(0ms)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_collected_at(system_clock::time_point(-5000ms)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_collected_at(system_clock::time_point(951'868'799'999ms)),
            "2000-02-29T23:59:59Z");
}

// Holds every script until the test lets it go, counting those running at once.
class GatedRunner {
 public:
  std::optional<std::string> run(std::string_view key) {
    std::unique_lock lock(mutex_);
    ++running_;
    max_running_ = std::max(max_running_, running_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --running_;
    finished_.push_back(std::string(key));
    return kGoodOutput.at(key);
  }
  void wait_for_running(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ == n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int max_running() {
    std::lock_guard lock(mutex_);
    return max_running_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int max_running_ = 0;
  bool open_ = false;
  std::vector<std::string> finished_;
};

TEST(InventoryCollection, AtMostFourScriptsRunAtOnce) {
  GatedRunner gate;
  std::optional<SystemInventory> inventory;
  std::thread collector([&] {
    inventory = collect_inventory_sections(
        fake_sources([&](std::string_view key) { return gate.run(key); }));
  });
  gate.wait_for_running(4);
  gate.open();
  collector.join();
  EXPECT_EQ(gate.max_running(), 4);
  EXPECT_TRUE(inventory->errors.empty());
}

TEST(InventoryCollection, ErrorsFollowSectionOrderNotFinishingOrder) {
  // cpu waits until software has failed; the texts still come cpu first.
  std::mutex mutex;
  std::condition_variable changed;
  bool software_done = false;
  const auto inventory = collect_inventory_sections(fake_sources([&](std::string_view key) {
    if (key == "software") {
      std::lock_guard lock(mutex);
      software_done = true;
      changed.notify_all();
      return std::optional<std::string>();
    }
    if (key == "cpu") {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return software_done; });
      return std::optional<std::string>();
    }
    return std::optional<std::string>(kGoodOutput.at(key));
  }));
  EXPECT_EQ(inventory.errors, (std::vector<std::string>{"cpu: section unavailable",
                                                        "software: section unavailable"}));
}

TEST(InventoryCollection, APanickingCollectorCostsOnlyItsSection) {
  // Every other collector waits for a permit behind the panicking ones: the permits come back.
  const auto inventory = collect_inventory_sections(fake_sources([](std::string_view key) {
    if (key == "ram" || key == "nics") panic("fixture fault");
    return std::optional<std::string>(kGoodOutput.at(key));
  }));
  EXPECT_EQ(inventory.errors, (std::vector<std::string>{"ram: collector panicked",
                                                        "nics: collector panicked"}));
  EXPECT_FALSE(inventory.ram);
  EXPECT_TRUE(inventory.nics.empty());
  EXPECT_TRUE(inventory.os && inventory.cpu && inventory.bios);
  EXPECT_EQ(inventory.software.size(), 1u);
}

TEST(InventoryCommand, OneInventoryAtATime) {
  GatedRunner gate;
  Result<std::string> first = fail("not run");
  std::thread collector([&] {
    first = run_inventory(fake_sources([&](std::string_view key) { return gate.run(key); }));
  });
  gate.wait_for_running(4);
  const auto second = run_inventory(fake_sources([](std::string_view) { return std::nullopt; }));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "Un inventaire est déjà en cours.");
  gate.open();
  collector.join();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with(R"j({"collected_at":"2025-12-13T23:59:59Z","os":{)j"));
  EXPECT_TRUE(run_inventory(fake_sources([](std::string_view) { return std::nullopt; })));
}

TEST(InventoryCommand, TheSizeLimitCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::string want;  // empty: the text itself
  };
  const Case kCases[] = {
      {std::string(180'000, 'a'), ""},
      {std::string(180'001, 'a'), R"j({"__truncated":true,"chars_over":1})j"},
      {[] {
         std::string s;
         for (int i = 0; i < 180'000; ++i) s += "é";
         return s;
       }(),
       ""},
      {std::string(180'100, 'a') + "é", R"j({"__truncated":true,"chars_over":101})j"},
  };
  for (const auto& c : kCases) {
    const auto got = limit_inventory_text(c.text);
    EXPECT_EQ(got, c.want.empty() ? c.text : c.want) << c.text.size();
  }
}

TEST(InventoryCommand, ThisMachinesInventoryHasItsElevenKeysInOrder) {
  const auto text = run_inventory(machine_inventory_sources());
  ASSERT_TRUE(text) << text.error().text;
  const auto parsed = parse_json_strict(*text);
  ASSERT_TRUE(parsed) << parsed.error().text;
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"collected_at", "os", "cpu", "ram", "disks", "gpus",
                                            "nics", "bios", "software", "hotfixes", "errors"}));
  EXPECT_TRUE((*parsed)["ram"]["total_gb"].get<double>() > 0);
}

}  // namespace
}  // namespace admin
