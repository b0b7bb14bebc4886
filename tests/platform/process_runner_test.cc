#include "platform/process_runner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The program ignores SIGPIPE; its children must not inherit that.
TEST(RunProgram, ChildrenGetDefaultSignals) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  auto run = run_program({"/bin/sh", "-c", "yes | head -n1"});
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "y\n");
  EXPECT_EQ(run->err, "");  // no "yes: standard output: Broken pipe"
  EXPECT_EQ(run->exit_code, 0);
}

TEST(RunProgram, TheLimitHoldsForAChildThatClosedItsOutput) {
  RunOptions options;
  options.time_limit = 200ms;
  auto run = run_program({"/bin/sh", "-c", "exec >&- 2>&-; sleep 30"}, options);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit_code, -1);
}

struct Stat {
  pid_t pid, ppid, pgrp, session;
};

// The fields of /proc/PID/stat that place a process, from its text.
Stat parse_stat(const std::string& text) {
  Stat s{};
  s.pid = std::stoi(text);
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  char state;
  rest >> state >> s.ppid >> s.pgrp >> s.session;
  return s;
}

TEST(StartDetached, TheProgramLivesOnInASessionOfItsOwn) {
  TempDir dir;
  const auto fifo = dir / "stat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The program reports where it runs, then stays until it is killed.
  ASSERT_TRUE(start_detached(
      {"/bin/sh", "-c", "cat /proc/$$/stat > \"$0\"; exec sleep 1000", fifo.string()}));
  // The call has returned while the program runs: it is still waiting for this reader.
  const Stat s = parse_stat(read_file(fifo));
  EXPECT_NE(s.session, getsid(0));
  EXPECT_NE(s.pgrp, getpgrp());
  EXPECT_NE(s.ppid, getpid()) << "nothing of this process waits on it";
  EXPECT_EQ(kill(s.pid, SIGKILL), 0);
}

TEST(StartDetached, AProgramThatCannotStartFailsWithTheSystemsNumber) {
  TempDir dir;
  write_file(dir / "garbage", "\x7f" "ELF not really");
  chmod((dir / "garbage").c_str(), 0755);
  struct Case { std::string program; int code; };
  const Case kCases[] = {{(dir / "missing").string(), ENOENT},
                         {"no-such-program-on-path", ENOENT},
                         {(dir / "garbage").string(), ENOEXEC}};
  for (const auto& c : kCases) {
    const auto r = start_detached({c.program});
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error().code, c.code) << c.program;
  }
}

TEST(RunProgramWaiting, GivesTheEndOrLeavesItRunningInTheSessionAsked) {
  TempDir dir;
  const auto ended = run_program_waiting({"/bin/sh", "-c", "exit 3"}, std::chrono::seconds(5));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, ProgramEnd::Kind::Exited);
  EXPECT_EQ(ended->exit_code, 3);
  const auto killed = run_program_waiting({"/bin/sh", "-c", "kill -9 $$"}, std::chrono::seconds(5));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->kind, ProgramEnd::Kind::Signalled);
  EXPECT_EQ(run_program_waiting({(dir / "missing").string()}, std::chrono::seconds(1)).error().code,
            ENOENT);

  // Still running at the end of the wait: left running, in this session or one of its own.
  for (const auto session : {WaitedSession::Ours, WaitedSession::Own}) {
    const auto fifo = dir / "stat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto running = run_program_waiting(
        {"/bin/sh", "-c", "cat /proc/$$/stat > \"$0\"; exec sleep 1000", fifo.string()},
        std::chrono::milliseconds(50), session);
    const Stat s = parse_stat(read_file(fifo));
    ASSERT_TRUE(running);
    EXPECT_EQ(running->kind, ProgramEnd::Kind::StillRunning);
    EXPECT_EQ(s.session == getsid(0), session == WaitedSession::Ours);
    EXPECT_EQ(s.ppid, getpid());
    EXPECT_EQ(kill(s.pid, SIGKILL), 0);
    std::filesystem::remove(fifo);
  }
}

}  // namespace
