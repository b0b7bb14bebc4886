#include "admin/process_kill.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
#include "support/eventually.h"
#include "support/proc_fixture.h"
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

// The first child of `parent` once it shows (a process that `parent`, a shell, starts); 0 when
// none shows within a minute.
std::uint32_t child_of(pid_t parent) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const ProcessEntry& p : snapshot_processes()) {
      if (p.parent_pid == static_cast<std::uint32_t>(parent)) return p.pid;
    }
    ::usleep(1000);
  }
  return 0;
}

// The child of `parent` whose command line is `command` once it shows; 0 when none shows within
// a minute.
std::uint32_t child_running(pid_t parent, const std::string& command) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const ProcessEntry& p : snapshot_processes()) {
      if (p.parent_pid == static_cast<std::uint32_t>(parent) &&
          read_process_command_line(p.pid) == command) {
        return p.pid;
      }
    }
    ::usleep(1000);
  }
  return 0;
}

// What ends the program or the person's session, on a session as a display manager runs it, on
// one that xinit runs, and on one that startx runs from a console login with an xinitrc that
// starts its session manager without "exec". A process starts after those of lower pids.
TEST(KeptProcesses, WhatEndsTheSession) {
  // 1 init
  //   100 display manager: 110 X server, 120 session leader (its session worker)
  //     120: 130 session script, which waits on the session manager 131
  //       131: 140 panel: 150 terminal: 160 shell: 170 the program: 180 browser: 190 renderer
  //            160: 165 another command of the shell
  //       131: 145 an editor
  //   200 a service; 300 xinit: 310 X server, 320 its client, the session manager: 330 a program
  //   400 login, the leader of a console session: 410 login shell: 420 startx: 430 xinit
  //     430: 440 X server, 450 the xinitrc, a shell: 455 a command it started with "&",
  //       460 the session manager it waits on: 470 a terminal: 480 the program: 490 browser
  //                                            475 an editor
  //   600 a user's service manager: 610 a program it started: 620 its child
  ProcFixture proc;
  const std::pair<std::uint32_t, std::uint32_t> kTree[] = {
      {1, 0},     {100, 1},   {110, 100}, {120, 100}, {130, 120}, {131, 130}, {140, 131},
      {150, 140}, {160, 150}, {170, 160}, {180, 170}, {190, 180}, {165, 160}, {145, 131},
      {200, 1},   {300, 1},   {310, 300}, {320, 300}, {330, 320}, {400, 1},   {410, 400},
      {420, 410}, {430, 420}, {440, 430}, {450, 430}, {455, 450}, {460, 450}, {470, 460},
      {475, 460}, {480, 470}, {490, 480}, {600, 1},   {610, 600}, {620, 610},
  };
  for (const auto& [pid, parent] : kTree) {
    proc.add(pid, parent, "p" + std::to_string(pid), pid);
    proc.set_wait_channel(pid, "do_sys_poll");
  }
  // The shells and launchers that run one command at a time; the login leader is root's, which
  // the kernel does not describe.
  for (const std::uint32_t waiting : {130, 160, 300, 410, 420, 430, 450}) {
    proc.set_wait_channel(waiting, "do_wait");
  }
  proc.set_wait_channel(400, "0");
  const auto tree = proc.snapshot();
  const KeptProcesses display_manager{170, 180, 110, 120};
  const KeptProcesses xinit{170, 180, 310, std::nullopt};
  const KeptProcesses own_server{170, std::nullopt, 200, std::nullopt};  // a server init started
  const KeptProcesses startx{480, 490, 440, 400};
  // The same session, the program started by the user's service manager.
  const KeptProcesses startx_elsewhere{610, std::nullopt, 440, 400};
  const KeptProcesses dm_elsewhere{610, std::nullopt, 110, 120};
  struct Case {
    const char* what;
    const KeptProcesses& kept;
    std::uint32_t pid;
    bool kept_;
  };
  const Case kCases[] = {
      {"the program", display_manager, 170, true},
      {"its browser", display_manager, 180, true},
      {"beneath the browser", display_manager, 190, true},
      {"the X server", display_manager, 110, true},
      {"the session leader", display_manager, 120, true},
      {"the session's main client", display_manager, 130, true},
      {"the session manager, an ancestor", display_manager, 131, true},
      {"the terminal the program runs in", display_manager, 150, true},
      {"its shell", display_manager, 160, true},
      {"the panel", display_manager, 140, true},
      {"the display manager, the X server's parent", display_manager, 100, true},
      {"another command of the shell", display_manager, 165, false},
      {"an editor of the session", display_manager, 145, false},
      {"a service", display_manager, 200, false},
      {"a process of another session", display_manager, 330, false},
      {"xinit, the X server's parent", xinit, 300, true},
      {"xinit's client, the X server's sibling", xinit, 320, true},
      {"a program of a client that waits on none", xinit, 330, false},
      {"no leader known: the session script is an ancestor still", xinit, 130, true},
      {"no leader known: an editor", xinit, 145, false},
      {"a server of init: its siblings are not the session's", own_server, 300, false},
      {"a pid the snapshot lacks", display_manager, 999, false},
      {"startx: the login shell", startx, 410, true},
      {"startx itself", startx, 420, true},
      {"startx: xinit", startx, 430, true},
      {"startx: the xinitrc", startx, 450, true},
      {"startx: the session manager", startx, 460, true},
      {"startx: the xinitrc's command started with &", startx, 455, false},
      {"startx: an editor of the session manager", startx, 475, false},
      {"program elsewhere: the session manager", startx_elsewhere, 460, true},
      {"program elsewhere: the xinitrc", startx_elsewhere, 450, true},
      {"program elsewhere: the terminal", startx_elsewhere, 470, false},
      {"program elsewhere: the xinitrc's command started with &", startx_elsewhere, 455, false},
      {"program elsewhere: a child of the program", startx_elsewhere, 620, false},
      {"a display manager's session, the program elsewhere: the session manager",
       dm_elsewhere, 131, true},
      {"a display manager's session, the program elsewhere: the panel", dm_elsewhere, 140, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_kept(c.pid, c.kept, tree, proc.path()), c.kept_);
  }
}

// The kernel's word on a waiting process decides; where it says nothing, the xinitrc's youngest
// child is kept all the same.
TEST(KeptProcesses, AClientTheKernelDoesNotDescribe) {
  ProcFixture proc;
  proc.add(1, 0, "init", 1);
  proc.add(300, 1, "xinit", 300);
  proc.add(310, 300, "Xorg", 310);
  proc.add(320, 300, "sh", 320);
  proc.add(330, 320, "xterm", 330);
  proc.add(340, 320, "wm", 340);
  proc.add(350, 340, "app", 350);
  proc.set_wait_channel(300, "do_wait");
  proc.set_wait_channel(340, "do_sys_poll");
  const auto tree = proc.snapshot();
  const KeptProcesses kept{999, std::nullopt, 310, std::nullopt};
  struct Case {
    const char* channel;
    bool wm_kept;
  };
  for (const Case c : {Case{"0", true}, Case{"do_wait", true}, Case{"kernel_wait4", true},
                       Case{"do_sys_poll", false}, Case{"ep_poll", false}}) {
    SCOPED_TRACE(c.channel);
    proc.set_wait_channel(320, c.channel);
    EXPECT_EQ(is_kept(340, kept, tree, proc.path()), c.wm_kept);
    EXPECT_FALSE(is_kept(330, kept, tree, proc.path()));
    EXPECT_FALSE(is_kept(350, kept, tree, proc.path()));
  }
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
  const std::uint32_t renderer = child_of(browser);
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

// Ending the X server of the program's display, the leader of its login session, the session's
// main client or a sibling of the X server (here this test, which started the server, is its
// parent) ends the user's graphical session: each is refused like a system process, and stays
// alive.
TEST_F(ProcessKill, TheDisplaysServerAndTheSessionAreKept) {
  XvfbServer server({});
  env.set("DISPLAY", server.display().c_str());
  MockLogind logind;
  const pid_t leader = spawn({"sh", "-c", "sleep 1000 & wait"});
  logind.set_session_leader(static_cast<unsigned>(leader));
  const std::uint32_t main_client = child_of(leader);
  ASSERT_NE(main_client, 0u);
  const pid_t sibling = spawn({"sleep", "1000"});
  // A client of the server as an xinitrc without "exec" is: it starts a command with "&", then
  // waits on its session manager. The session manager is kept; the other command is not.
  const pid_t shell = spawn({"sh", "-c", "sleep 1000 & sleep 1001"});
  const std::uint32_t other = child_running(shell, "sleep 1000");
  const std::uint32_t session_manager = child_running(shell, "sleep 1001");
  ASSERT_NE(other, 0u);
  ASSERT_NE(session_manager, 0u);

  const KeptProcesses kept = kept_processes(std::nullopt);
  EXPECT_EQ(kept.display_server_pid, static_cast<std::uint32_t>(server.pid()));
  EXPECT_EQ(kept.session_leader_pid, static_cast<std::uint32_t>(leader));
  for (const auto pid : {static_cast<std::uint32_t>(server.pid()),
                         static_cast<std::uint32_t>(leader), main_client,
                         static_cast<std::uint32_t>(sibling), static_cast<std::uint32_t>(shell),
                         session_manager}) {
    SCOPED_TRACE(pid);
    const auto got = kill_process(grant, pid, "v-1", kept);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "Ce processus système ne peut pas être terminé.");
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  }
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(kill_process(grant, other, "v-1", kept));
  EXPECT_TRUE(eventually([&] { return !read_process_session(other); }));
  EXPECT_EQ(::waitpid(shell, nullptr, WNOHANG), 0);
  for (const pid_t pid : {leader, sibling, shell}) {
    ::kill(pid, SIGKILL);
    EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
  }
  ::kill(static_cast<pid_t>(main_client), SIGKILL);
  ::kill(static_cast<pid_t>(session_manager), SIGKILL);

  // Another host's display has no local server to keep.
  env.set("DISPLAY", "elsewhere:0");
  EXPECT_EQ(kept_processes(std::nullopt).display_server_pid, std::nullopt);
}

}  // namespace
}  // namespace admin
