#include "supervisor_pipe/pipe_client.h"

#include <gtest/gtest.h>

#include "supervisor_pipe/no_wait_connector.h"
#include "supervisor_pipe/testing/fake_pipe.h"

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
       std::string(supervisor_pipe::kRunScriptPolicy.not_listening_text),
       3,
       two_waits},
      {"appears after one wait", {ENOENT, 0}, "", 2, {milliseconds(3000)}},
      {"busy: at once",
       {ECONNREFUSED},
       std::string(supervisor_pipe::kRunScriptPolicy.busy_text),
       1,
       {}},
      {"full backlog is busy too",
       {EAGAIN},
       std::string(supervisor_pipe::kRunScriptPolicy.busy_text),
       1,
       {}},
      {"busy after a wait",
       {ENOENT, EAGAIN},
       std::string(supervisor_pipe::kRunScriptPolicy.busy_text),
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
    supervisor_pipe::FakePipeConnector connector;
    connector.outcomes = c.outcomes;
    auto pipe = supervisor_pipe::open_supervisor_pipe(connector, supervisor_pipe::kRunScriptPolicy);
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
  supervisor_pipe::PipePolicy audit = supervisor_pipe::kRebootPolicy;
  audit.wait_when_busy = true;
  audit.wait_time = milliseconds(2000);
  supervisor_pipe::FakePipeConnector connector;
  connector.outcomes = {EAGAIN, ENOENT, ECONNREFUSED};
  auto pipe = supervisor_pipe::open_supervisor_pipe(connector, audit);
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().text, supervisor_pipe::kRebootPolicy.busy_text)
      << "the last failure names the text";
  EXPECT_EQ(connector.waits, (std::vector{milliseconds(2000), milliseconds(2000)}));
}

TEST(PipeClient, ScriptAndInstallRepliesMayTakeLongerThanTheOthers) {
  supervisor_pipe::FakePipeConnector connector;
  connector.outcomes = {0, 0};
  ASSERT_TRUE(supervisor_pipe::open_supervisor_pipe(connector, supervisor_pipe::kInstallAppPolicy)
                  .has_value());
  ASSERT_TRUE(supervisor_pipe::open_supervisor_pipe(connector, supervisor_pipe::kApproveUacPolicy)
                  .has_value());
  EXPECT_EQ(connector.io_limits, (std::vector{milliseconds(120'000), milliseconds(30'000)}));
}

// What ends the program does not wait for a supervisor that is not there, nor for one that does
// not listen: the audit pipe's tries run without its waits and give the audit's own text.
TEST(PipeClient, NoWaitConnectorTriesWithoutWaiting) {
  const struct {
    int failure;
    std::string_view text;
  } kCases[] = {
      {ENOENT, supervisor_pipe::kSessionAuditPolicy.not_listening_text},
      {ECONNREFUSED, supervisor_pipe::kSessionAuditPolicy.busy_text},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failure);
    supervisor_pipe::FakePipeConnector inner;
    inner.outcomes = {c.failure, c.failure, c.failure};
    supervisor_pipe::NoWaitConnector connector(inner);
    auto pipe =
        supervisor_pipe::open_supervisor_pipe(connector, supervisor_pipe::kSessionAuditPolicy);
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(pipe.error().text, c.text);
    EXPECT_EQ(inner.connects.size(), 3u);
    EXPECT_TRUE(inner.waits.empty());
  }
}
