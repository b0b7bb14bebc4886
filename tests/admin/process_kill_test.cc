#include "admin/process_kill.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/result.h"
#include "session/jit_grant.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace admin {
namespace {

struct ProcessKill : ::testing::Test {
  TempDir dir;
  ScopedEnv env;
  void SetUp() override { env.set("TLP_MACHINE_DATA_DIR", dir.path().c_str()); }
  void TearDown() override { jit::clear_jit_grant(); }
  std::string log() {
    return std::filesystem::exists(dir / "terminal.log") ? read_file(dir / "terminal.log") : "";
  }
};

TEST_F(ProcessKill, EndsASpawnedProcessAndLogsOnce) {
  pid_t pid = 0;
  char sleep_arg0[] = "sleep";
  char sleep_arg1[] = "1000";
  char* argv[] = {sleep_arg0, sleep_arg1, nullptr};
  ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  EXPECT_TRUE(kill_process(static_cast<std::uint32_t>(pid), "v-1\n"));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(std::regex_match(
      log(), std::regex("\\[\\d+\\] procmgr: kill pid=" + std::to_string(pid) + " viewer=v-1_\n")));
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
      ASSERT_TRUE(jit::jit_grant_table().arm(1, "s", ""));
    } else {
      jit::clear_jit_grant();
    }
    const auto got = kill_process(c.pid, "v-1");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.want);
  }
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace admin
