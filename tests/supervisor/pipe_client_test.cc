#include "supervisor/pipe_client.h"

#include <gtest/gtest.h>

#include "supervisor/testing/fake_pipe.h"

using std::chrono::milliseconds;

TEST(PipeClient, ConnectPolicyOfTheRequestPipes) {
  struct Case {
    std::string_view name;
    std::deque<int> outcomes;
    std::string want_error;  // empty: connected
    std::size_t want_connects;
    std::vector<milliseconds> want_waits;
  };
  const std::vector<milliseconds> two_waits = {milliseconds(3000), milliseconds(3000)};
  const Case kCases[] = {
      {"absent: three attempts, two waits",
       {ENOENT, ENOENT, ENOENT},
       std::string(kRunScriptPolicy.not_listening_text),
       3,
       two_waits},
      {"appears after one wait", {ENOENT, 0}, "", 2, {milliseconds(3000)}},
      {"busy: at once", {ECONNREFUSED}, std::string(kRunScriptPolicy.busy_text), 1, {}},
      {"full backlog is busy too", {EAGAIN}, std::string(kRunScriptPolicy.busy_text), 1, {}},
      {"busy after a wait",
       {ENOENT, EAGAIN},
       std::string(kRunScriptPolicy.busy_text),
       2,
       {milliseconds(3000)}},
      {"other failure",
       {EACCES},
       "Connexion à l'exécuteur SYSTEM impossible : Permission denied (os error 13)",
       1,
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePipeConnector connector;
    connector.outcomes = c.outcomes;
    auto pipe = open_supervisor_pipe(connector, kRunScriptPolicy);
    if (c.want_error.empty()) {
      EXPECT_TRUE(pipe.has_value());
    } else {
      ASSERT_FALSE(pipe.has_value());
      EXPECT_EQ(pipe.error().text, c.want_error);
    }
    EXPECT_EQ(connector.connects.size(), c.want_connects);
    EXPECT_EQ(connector.waits, c.want_waits);
    for (const auto& name : connector.connects) EXPECT_EQ(name, "TessalineProRunScript");
  }
}

TEST(PipeClient, PolicyThatWaitsForABusyPipe) {
  PipePolicy audit = kRebootPolicy;
  audit.wait_when_busy = true;
  audit.wait_time = milliseconds(2000);
  FakePipeConnector connector;
  connector.outcomes = {EAGAIN, ENOENT, ECONNREFUSED};
  auto pipe = open_supervisor_pipe(connector, audit);
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().text, kRebootPolicy.busy_text) << "the last failure names the text";
  EXPECT_EQ(connector.waits, (std::vector{milliseconds(2000), milliseconds(2000)}));
}

TEST(PipeClient, ScriptAndInstallRepliesMayTakeLongerThanTheOthers) {
  FakePipeConnector connector;
  connector.outcomes = {0, 0};
  ASSERT_TRUE(open_supervisor_pipe(connector, kInstallAppPolicy).has_value());
  ASSERT_TRUE(open_supervisor_pipe(connector, kApproveUacPolicy).has_value());
  EXPECT_EQ(connector.io_limits, (std::vector{milliseconds(120'000), milliseconds(30'000)}));
}
