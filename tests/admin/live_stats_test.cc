#include "admin/live_stats.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace admin;
using Clock = LiveStats::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Fixture roots: /proc with the machine's counters and a mount table, /sys with sensors.
class StatsFixture {
 public:
  StatsFixture() {
    fs::create_directories(dir_ / "proc/self");
    fs::create_directories(dir_ / "proc/net");
    fs::create_directories(dir_ / "sys/class/hwmon/hwmon0");
    fs::create_directories(dir_ / "dev");
    write_file(dir_ / "sys/class/hwmon/hwmon0/name", "coretemp\n");
    cpu(100, 100);
    write_file(dir_ / "proc/meminfo", "MemTotal: 8388608 kB\nMemAvailable: 3146240 kB\n");
    network(1000, 5000);
    mounts({});
  }
  void cpu(std::uint64_t busy, std::uint64_t idle) {
    write_file(dir_ / "proc/stat", "cpu  " + std::to_string(busy) + " 0 0 " +
                                       std::to_string(idle) + " 0 0 0 0\ncpu0 1 0 0 1\n");
  }
  void network(std::uint64_t rx, std::uint64_t tx) {
    write_file(dir_ / "proc/net/dev", "h\nh\n  eth0: " + std::to_string(rx) +
                                          " 0 0 0 0 0 0 0 " + std::to_string(tx) +
                                          " 0 0 0 0 0 0 0\n");
  }
  // Mount points, each mounted from a block device.
  void mounts(const std::vector<std::string>& points) {
    std::string table;
    for (std::size_t i = 0; i < points.size(); ++i) {
      table += std::to_string(20 + i) + " 1 8:" + std::to_string(i) + " / " + points[i] +
               " rw - ext4 /dev/sda" + std::to_string(i) + " rw\n";
    }
    write_file(dir_ / "proc/self/mountinfo", table);
  }
  void cpu_sensor(const std::string& millidegrees) {
    write_file(dir_ / "sys/class/hwmon/hwmon0/temp1_input", millidegrees + "\n");
  }
  fs::path path(const std::string& name) const { return dir_ / name; }

  LiveStatsSources sources() {
    return {{.proc = dir_ / "proc", .sys = dir_ / "sys", .dev = dir_ / "dev"},
            [this] { ++refreshes; },
            [this] { return cache; }};
  }

  int refreshes = 0;
  std::optional<float> cache;

 private:
  TempDir dir_;
};

TEST(LiveStats, RatesUseTheTenthOfASecondFloorAndShrinkingSumsGiveZero) {
  StatsFixture f;
  LiveStats stats(f.sources());
  const auto t0 = Clock::time_point{} + seconds(1000);
  const auto first = stats.snapshot(t0);
  EXPECT_EQ(first.net_up_bps, 0u);
  EXPECT_EQ(first.net_down_bps, 0u);
  EXPECT_EQ(first.ram_total_mb, 8192u);
  EXPECT_EQ(first.ram_used_mb, 5119u);  // (8388608 - 3146240) kB, truncated

  f.network(1000 + 300, 5000 + 50);
  f.cpu(160, 140);  // 60 busy of 100
  const auto close = stats.snapshot(t0 + milliseconds(40));
  EXPECT_EQ(close.net_down_bps, 3000u);
  EXPECT_EQ(close.net_up_bps, 500u);
  EXPECT_FLOAT_EQ(close.cpu_pct, 60.0f);

  f.network(10, 5050 + 4000);  // an interface went away: received sum shrank
  const auto later = stats.snapshot(t0 + milliseconds(40) + seconds(2));
  EXPECT_EQ(later.net_down_bps, 0u);
  EXPECT_EQ(later.net_up_bps, 2000u);

  // A clock that went back counts as 0 s, raised to 0.1 s.
  f.network(110, 9050);
  EXPECT_EQ(stats.snapshot(t0).net_down_bps, 1000u);
}

TEST(LiveStats, SystemDiskAndDiskList) {
  StatsFixture f;
  for (const char* d : {"b", "a", "ab"}) fs::create_directories(f.path(d));
  const std::string a = f.path("a").string(), b = f.path("b").string(),
                    ab = f.path("ab").string(), gone = f.path("gone").string();
  {
    f.mounts({gone, b, "/", ab, a, a});
    LiveStats stats(f.sources());
    const auto s = stats.snapshot(Clock::now());
    // "/" is the system disk even after others; the unmeasurable one is not listed; the second
    // "a" is dropped; byte order puts "a" before its extension "ab".
    EXPECT_GT(s.disk_total_gb, 0.0);
    std::vector<std::string> listed;
    for (const auto& d : s.disks) listed.push_back(d.mount);
    EXPECT_EQ(listed, (std::vector<std::string>{"/", a, ab, b}));
  }
  {
    f.mounts({gone, b});
    LiveStats stats(f.sources());
    const auto s = stats.snapshot(Clock::now());
    // No "/": the first disk, even of size 0.
    EXPECT_EQ(s.disk_total_gb, 0.0);
    EXPECT_EQ(s.disks.size(), 1u);
  }
  {
    f.mounts({});
    LiveStats stats(f.sources());
    const auto s = stats.snapshot(Clock::now());
    EXPECT_EQ(s.disk_total_gb, 0.0);
    EXPECT_TRUE(s.disks.empty());
  }
}

TEST(LiveStats, TemperatureFromTheSensorElseTheSupervisorCache) {
  StatsFixture f;
  LiveStats stats(f.sources());
  const auto t0 = Clock::time_point{} + seconds(1000);
  // No sensor and no pipe result yet: evaluated at once, asks the supervisor, holds nothing.
  const auto first = stats.snapshot(t0);
  EXPECT_FALSE(first.temp_c.has_value());
  EXPECT_EQ(f.refreshes, 1);
  EXPECT_FALSE(live_stats_json(first).contains("temp_c"));

  // Not due, but nothing held: the cache's latest result is taken.
  f.cache = 47.5f;
  EXPECT_EQ(stats.snapshot(t0 + seconds(3)).temp_c, 47.5f);
  EXPECT_EQ(f.refreshes, 1);

  // A processor sensor above 0 wins at the next evaluation, without asking the supervisor.
  f.cpu_sensor("61000");
  EXPECT_EQ(stats.snapshot(t0 + seconds(14)).temp_c, 47.5f);
  EXPECT_EQ(stats.snapshot(t0 + seconds(15)).temp_c, 61.0f);
  EXPECT_EQ(f.refreshes, 1);

  // A sensor at 0 leaves it to the supervisor; a non-finite value is written null.
  f.cpu_sensor("0");
  f.cache = std::nanf("");
  const auto from_pipe = stats.snapshot(t0 + seconds(31));
  EXPECT_EQ(f.refreshes, 2);
  ASSERT_TRUE(from_pipe.temp_c.has_value());
  EXPECT_EQ(live_stats_json(from_pipe)["temp_c"], nullptr);
}

TEST(LiveStats, ReplyKeysInOrder) {
  LiveStatsSnapshot s{12.5f, 3, 8, 1.5, 2.0, 7, 9, 40.1f, {{"/", 1.5, 2.0}}};
  EXPECT_EQ(live_stats_json(s).dump(),
            R"({"cpu_pct":12.5,"ram_used_mb":3,"ram_total_mb":8,"disk_free_gb":1.5,)"
            R"("disk_total_gb":2.0,"net_up_bps":7,"net_down_bps":9,"temp_c":40.1,)"
            R"("disks":[{"mount":"/","free_gb":1.5,"total_gb":2.0}]})");
}

}  // namespace
