#include "platform/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
