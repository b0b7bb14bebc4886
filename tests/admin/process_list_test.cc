#include "admin/process_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using namespace admin;

const std::uint64_t kPage = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

// A /proc fixture: processes with their stat and statm records, and the machine's first line.
class LoadFixture {
 public:
  void process(std::uint32_t pid, const std::string& comm, std::uint64_t ticks,
               std::uint64_t pages, const std::string& cmdline = "") {
    const fs::path dir = dir_ / std::to_string(pid);
    fs::create_directories(dir);
    // utime is field 14 and stime field 15.
    write_file(dir / "stat", std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 " +
                                 std::to_string(ticks) + " 0 0 0 20 0 1 0\n");
    write_file(dir / "statm", "100 " + std::to_string(pages) + " 3 1 0 50 0\n");
    write_file(dir / "cmdline", cmdline);
  }
  void gone(std::uint32_t pid) { fs::remove_all(dir_ / std::to_string(pid)); }
  void machine(std::uint64_t busy, std::uint64_t idle, int processors) {
    std::string stat = "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) +
                       " 0 0 0 0 0 0\n";
    for (int i = 0; i < processors; ++i) stat += "cpu" + std::to_string(i) + " 1 0 0 1 0 0 0 0\n";
    write_file(dir_ / "stat", stat);
  }
  SystemRoots roots() const { return {.proc = dir_.path()}; }

 private:
  TempDir dir_;
};

TEST(ProcessList, LoadIsPercentOfOneProcessorOverTheInterval) {
  LoadFixture proc;
  proc.machine(1000, 1000, 8);
  proc.process(10, "busy", 500, 10);
  proc.process(11, "half", 0, 20);
  proc.process(12, "eight", 0, 30);
  proc.process(13, "leaves", 0, 40);
  const auto before = sample_process_table(proc.roots());
  // 800 machine ticks (8 processors for 100 ticks each).
  proc.machine(1400, 1400, 8);
  proc.process(10, "busy", 600, 10);   // one processor fully
  proc.process(11, "half", 50, 20);    // half of one
  proc.process(12, "eight", 800, 30);  // all eight
  proc.gone(13);
  proc.process(14, "new", 25, 5);      // started during the interval
  const auto list = measure_processes(before, sample_process_table(proc.roots()));
  const std::vector<ProcessInfo> want = {{12, "eight", 30 * kPage, 800.0f},
                                         {11, "half", 20 * kPage, 50.0f},
                                         {10, "busy", 10 * kPage, 100.0f},
                                         {14, "new", 5 * kPage, 25.0f}};
  EXPECT_EQ(list, want);
}

TEST(ProcessList, MachineThatDidNotAdvanceGivesZero) {
  LoadFixture proc;
  proc.machine(1000, 1000, 2);
  proc.process(10, "busy", 5, 1);
  const auto before = sample_process_table(proc.roots());
  proc.process(10, "busy", 50, 1);
  const auto list = measure_processes(before, sample_process_table(proc.roots()));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].cpu, 0.0f);
}

TEST(ProcessList, KeepsThe200LargestWithEqualMemoryInTheReadersOrder) {
  LoadFixture proc;
  proc.machine(10, 10, 1);
  // 250 processes: memory (pid % 50), so many share a size.
  for (std::uint32_t pid = 100; pid < 350; ++pid) proc.process(pid, "p", 0, pid % 50);
  std::vector<std::uint32_t> waits;
  const auto list = list_processes(proc.roots(), [&](std::chrono::milliseconds d) {
    waits.push_back(static_cast<std::uint32_t>(d.count()));
  });
  EXPECT_EQ(waits, std::vector<std::uint32_t>{200});
  ASSERT_EQ(list.size(), 200u);
  const std::uint64_t smallest_kept = list.back().mem;
  // Nothing dropped is larger than the last kept one.
  EXPECT_EQ(smallest_kept, 10 * kPage);
  for (std::size_t i = 1; i < list.size(); ++i) {
    ASSERT_GE(list[i - 1].mem, list[i].mem);
    if (list[i - 1].mem == list[i].mem) {
      EXPECT_LT(list[i - 1].pid, list[i].pid) << i;
    }
  }
}

TEST(ProcessList, NameIsTheExecutableElseArgvZeroContinuingCommElseComm) {
  LoadFixture proc;
  proc.machine(10, 10, 1);
  // No exe link in a fixture, as for another user's process.
  proc.process(20, "chromium-browse", 0, 1, "/usr/lib/chromium/chromium-browser\0--type=gpu\0"s);
  proc.process(21, "python3", 0, 1, "/usr/bin/env\0python3\0"s);
  proc.process(22, "kworker/0:1", 0, 1);
  proc.process(23, "bad\xff", 0, 1);
  std::vector<std::string> names;
  for (const auto& p : sample_process_loads(proc.roots().proc)) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"chromium-browser", "python3", "kworker/0:1",
                                             "bad\xEF\xBF\xBD"}));
  // The real /proc: this test's own executable.
  const auto self = read_process_load(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self.has_value());
  EXPECT_GT(self->resident_bytes, 0u);
}

}  // namespace
