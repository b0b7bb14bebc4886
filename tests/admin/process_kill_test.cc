#include "admin/process_kill.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "command/jit_grant.h"
#include "platform/process_table.h"
#include "platform/result.h"
#include "platform/testing/fake_clock.h"
#include "support/mock_logind.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

extern char** environ;

namespace admin {
namespace {

const KeptProcesses kOwnOnly{static_cast<std::uint32_t>(::getpid()), std::nullopt, std::nullopt,
                             std::nullopt};

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

struct ProcessKill : ::testing::Test {
  TempDir dir;
  ScopedEnv env;
  void SetUp() override { env.set("TLP_MACHINE_DATA_DIR", dir.path().c_str()); }
  FakeClock clock;
  // No window armed: the gate allows.
  command::JitGrantTable grant{clock};
  std::string log() {
    return std::filesystem::exists(dir / "terminal.log") ? read_file(dir / "terminal.log") : "";
  }
};

TEST_F(ProcessKill, EndsASpawnedProcessAndLogsOnce) {
  const pid_t pid = spawn({"sleep", "1000"});
  EXPECT_TRUE(kill_process(grant, static_cast<std::uint32_t>(pid), "v-1\n", kOwnOnly));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(std::regex_match(
      log(), std::regex("\\[\\d+ uid=\\d+ pid=\\d+\\] procmgr: kill pid=" + std::to_string(pid) + " viewer=v-1_\n")));
}

TEST_F(ProcessKill, RefusalsAndFailures) {
  // A pid that no process has: the highest the kernel hands out, when unused.
  std::uint32_t unused = 4194304;
  std::ifstream("/proc/sys/kernel/pid_max") >> unused;
  while (std::filesystem::exists("/proc/" + std::to_string(unused - 1))) --unused;
  struct Case {
    std::string_view name;
    std::uint32_t pid;
    bool expired;
    std::string want;
  };
  const Case kCases[] = {
      {"idle", 0, false, "Ce processus système ne peut pas être terminé."},
      {"init", 1, false, "Ce processus système ne peut pas être terminé."},
      {"system, window expired", 4, true, "Ce processus système ne peut pas être terminé."},
      {"window expired", 8, true, "Accès JIT expiré — arrêt de processus suspendu."},
      {"no such process", unused - 1, false, os_error_text(ESRCH)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.expired) {
      ASSERT_TRUE(grant.arm(1, "s", ""));
    } else {
      grant.clear();
    }
    const auto got = kill_process(grant, c.pid, "v-1", kOwnOnly);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.want);
  }
  EXPECT_EQ(log(), "");
}

// Ending the program's browser ends the program: the browser, what runs beneath it and the
// program itself are refused like a system process, and stay alive.
TEST_F(ProcessKill, TheProgramAndItsBrowserTreeAreKept) {
  // A stand-in browser with a child of its own (its renderer), and a process beside it.
  const pid_t browser = spawn({"sh", "-c", "sleep 1000 & wait"});
  const pid_t other = spawn({"sleep", "1000"});
  std::uint32_t renderer = 0;
  for (int tries = 0; tries < 5000 && renderer == 0; ++tries) {
    for (const ProcessEntry& p : snapshot_processes()) {
      if (p.parent_pid == static_cast<std::uint32_t>(browser)) renderer = p.pid;
    }
    if (renderer == 0) ::usleep(1000);
  }
  ASSERT_NE(renderer, 0u);
  const KeptProcesses kept{static_cast<std::uint32_t>(::getpid()),
                           static_cast<std::uint32_t>(browser), std::nullopt, std::nullopt};
  for (const std::uint32_t pid : {kept.own_pid, static_cast<std::uint32_t>(browser), renderer}) {
    SCOPED_TRACE(pid);
    const auto got = kill_process(grant, pid, "v-1", kept);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "Ce processus système ne peut pas être terminé.");
  }
  EXPECT_EQ(::waitpid(browser, nullptr, WNOHANG), 0);
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(renderer)));
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(kill_process(grant, static_cast<std::uint32_t>(other), "v-1", kept));
  EXPECT_EQ(::waitpid(other, nullptr, 0), other);

  ::kill(static_cast<pid_t>(renderer), SIGKILL);
  EXPECT_EQ(::waitpid(browser, nullptr, 0), browser);
}

// Ending the X server of the program's display, or the leader of its login session, ends the
// user's graphical session: both are refused like a system process, and stay alive.
TEST_F(ProcessKill, TheDisplaysServerAndTheSessionLeaderAreKept) {
  XvfbServer server({});
  env.set("DISPLAY", server.display().c_str());
  MockLogind logind;
  const pid_t leader = spawn({"sleep", "1000"});
  logind.set_session_leader(static_cast<unsigned>(leader));
  const pid_t other = spawn({"sleep", "1000"});

  const KeptProcesses kept = kept_processes(std::nullopt);
  EXPECT_EQ(kept.display_server_pid, static_cast<std::uint32_t>(server.pid()));
  EXPECT_EQ(kept.session_leader_pid, static_cast<std::uint32_t>(leader));
  for (const pid_t pid : {server.pid(), leader}) {
    SCOPED_TRACE(pid);
    const auto got = kill_process(grant, static_cast<std::uint32_t>(pid), "v-1", kept);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "Ce processus système ne peut pas être terminé.");
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  }
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(kill_process(grant, static_cast<std::uint32_t>(other), "v-1", kept));
  EXPECT_EQ(::waitpid(other, nullptr, 0), other);
  ::kill(leader, SIGKILL);
  EXPECT_EQ(::waitpid(leader, nullptr, 0), leader);

  // Another host's display has no local server to keep.
  env.set("DISPLAY", "elsewhere:0");
  EXPECT_EQ(kept_processes(std::nullopt).display_server_pid, std::nullopt);
}

}  // namespace
}  // namespace admin
