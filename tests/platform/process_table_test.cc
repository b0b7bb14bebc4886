#include "platform/process_table.h"
#include <algorithm>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

using namespace std::string_literals;

namespace {

void add_process(const TempDir& proc, std::uint32_t pid, const std::string& stat,
                 const std::string& cmdline) {
  const fs::path dir = proc / std::to_string(pid);
  fs::create_directories(dir);
  write_file(dir / "stat", stat);
  write_file(dir / "cmdline", cmdline);
}

TEST(ProcessTable, SnapshotFromProcFixture) {
  TempDir proc;
  add_process(proc, 12, "12 (odd) name)) S 1 12 12 0", "a\0b\0"s);
  add_process(proc, 3, "3 (chromium) S 12 3 3 0", "");
  add_process(proc, 7, "garbage", "");
  fs::create_directories(proc / "self");
  const auto got = snapshot_processes(proc.path());
  const std::vector<ProcessEntry> want = {{"chromium", 3, 12}, {"odd) name)", 12, 1}};
  EXPECT_EQ(got, want);
}

TEST(ProcessTable, SessionMembersLeaveOutZombies) {
  TempDir proc;
  add_process(proc, 40, "40 (bash) S 1 40 40 34816", "");
  add_process(proc, 41, "41 (sleep) S 40 41 40 34816", "");
  add_process(proc, 42, "42 (a (b) c) R 40 42 40 0", "");
  add_process(proc, 43, "43 (gone) Z 40 43 40 0", "");
  add_process(proc, 44, "44 (other) S 1 44 44 0", "");
  add_process(proc, 45, "45 (cut", "");
  EXPECT_EQ(session_processes(40, proc.path()), (std::vector<std::uint32_t>{40, 41, 42}));
  EXPECT_EQ(read_process_session(42, proc.path()), 40u);
  EXPECT_EQ(read_process_session(43, proc.path()), std::nullopt);
  EXPECT_EQ(read_process_session(45, proc.path()), std::nullopt);
  EXPECT_EQ(read_process_session(99, proc.path()), std::nullopt);
}

TEST(ProcessTable, CommandLine) {
  using namespace std::string_literals;
  TempDir proc;
  add_process(proc, 5, "5 (x) S 1", "/usr/lib/chromium/chromium\0--user-data-dir=/a b\0"s);
  add_process(proc, 6, "6 (k) S 2", "");
  add_process(proc, 8, "8 (big) S 1", std::string(1'048'577, 'a'));
  EXPECT_EQ(read_process_command_line(5, proc.path()),
            "/usr/lib/chromium/chromium --user-data-dir=/a b");
  EXPECT_EQ(read_process_command_line(6, proc.path()), std::nullopt);
  EXPECT_EQ(read_process_command_line(8, proc.path()), std::nullopt);
  EXPECT_EQ(read_process_command_line(99, proc.path()), std::nullopt);
}

// The parent, and the system service a process runs in, read from its control group record.
TEST(ProcessTable, ParentAndSystemService) {
  TempDir proc;
  struct Case {
    std::uint32_t pid;
    std::string cgroup;
    std::optional<std::string> service;
  };
  const Case kCases[] = {
      {10, "0::/system.slice/lightdm.service\n", "lightdm"},
      {11, "0::/system.slice/lxdm.service/payload\n", "lxdm"},
      // The hybrid layout: the unified line among the controllers' ones.
      {12, "12:pids:/system.slice/gdm.service\n0::/system.slice/gdm.service\n", "gdm"},
      {13, "0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
      {14, "0::/user.slice/user-1000.slice/user@1000.service/app.slice/x.service\n", std::nullopt},
      {15, "0::/init.scope\n", std::nullopt},
      {16, "0::/system.slice/cron.socket\n", std::nullopt},
      {17, "0::/system.slice/.service\n", std::nullopt},
      {18, "1:name=systemd:/system.slice/ssh.service\n", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cgroup);
    add_process(proc, c.pid, std::to_string(c.pid) + " (p) S 7 1 1 0", "");
    write_file(proc / std::to_string(c.pid) / "cgroup", c.cgroup);
    EXPECT_EQ(read_process_system_service(c.pid, proc.path()), c.service);
    EXPECT_EQ(read_process_parent(c.pid, proc.path()), 7u);
  }
  EXPECT_EQ(read_process_system_service(99, proc.path()), std::nullopt);
  EXPECT_EQ(read_process_parent(99, proc.path()), std::nullopt);
}

TEST(ProcessTable, SeesThisProcessOnTheRealSystem) {
  const auto all = snapshot_processes();
  const auto self = std::ranges::find(all, static_cast<std::uint32_t>(getpid()), &ProcessEntry::pid);
  ASSERT_NE(self, all.end());
  EXPECT_EQ(self->parent_pid, static_cast<std::uint32_t>(getppid()));
  EXPECT_EQ(self->image_name, "tlp_unit_tests");
}

}  // namespace
