#include "supervisor/hid_audit.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/testing/fake_clock.h"
#include "supervisor_pipe/testing/fake_pipe.h"
#include "supervisor_pipe/testing/frame_bytes.h"
#include "support/log_capture.h"

namespace supervisor {
namespace {

using frame_bytes::text;
using frame_bytes::u32;
using frame_bytes::u64;

std::string status_reply(std::uint32_t status, std::string_view body) {
  return "HAR1" + u32(status) + text(body);
}

std::shared_ptr<supervisor_pipe::FakePipeStream::State> replying(std::string reply) {
  auto s = std::make_shared<supervisor_pipe::FakePipeStream::State>();
  s->reply = std::move(reply);
  return s;
}

TEST(HidAudit, RequestAsGoldenBytes) {
  const audit::HidAuditBatch batch{
      "viewer-1", {{"key a", "viewer-1", 1'700'000'000'123, 0}, {"click 3,4", "viewer-1", 7, 1}}};
  EXPECT_EQ(build_hid_audit_request(batch),
            "HAQ1" + text("viewer-1") + u32(2) + u64(1'700'000'000'123) + std::string(1, '\0') +
                text("key a") + u64(7) + std::string(1, '\1') + text("click 3,4"));
}

TEST(HidAudit, FlushSendsOneRequestPerViewerInFirstAppearanceOrder) {
  audit::AuditState state;
  state.open_viewer("A");
  state.push(0, "a1", 1);
  state.open_viewer("B");
  state.push(0, "b1", 2);
  state.close_viewer("B");
  state.push(0, "a2", 3);
  supervisor_pipe::FakePipeConnector connector;
  connector.outcomes = {0, 0};
  connector.streams = {replying(status_reply(0, "")), replying(status_reply(0, ""))};
  LogCapture log;
  flush_hid_audit(state, connector);
  ASSERT_EQ(connector.used_streams.size(), 2u);
  EXPECT_EQ(connector.used_streams[0]->written,
            build_hid_audit_request({"A", {{"a1", "A", 1, 0}, {"a2", "A", 3, 0}}}));
  EXPECT_EQ(connector.used_streams[1]->written,
            build_hid_audit_request({"B", {{"b1", "B", 2, 0}}}));
  EXPECT_EQ(connector.io_limits[0], std::chrono::milliseconds(5000));
  EXPECT_TRUE(log.records().empty());

  flush_hid_audit(state, connector);  // empty ring: no pipe opened
  EXPECT_EQ(connector.connects.size(), 2u);
}

TEST(HidAudit, FailedBatchesAreLoggedWithTheirCountAndDropped) {
  audit::AuditState state;
  state.open_viewer("A");
  state.push(0, "a1", 1);
  state.push(0, "a2", 2);
  state.open_viewer("B");
  state.push(0, "b1", 3);
  supervisor_pipe::FakePipeConnector connector;  // no pipe at all
  LogCapture log;
  flush_hid_audit(state, connector);
  EXPECT_EQ(state.ring_size(), 0u);
  EXPECT_EQ(connector.connects.size(), 6u);
  EXPECT_EQ(connector.waits, std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(2)));
  const std::string stopped =
      "Service d'audit HID indisponible (superviseur arrêté ou build obsolète).";
  EXPECT_EQ(
      log.records(),
      (std::vector<std::string>{
          "WARN tessaline_pro::audit: flush HID: 2 événement(s) non transmis au superviseur: " +
              stopped,
          "WARN tessaline_pro::audit: flush HID: 1 événement(s) non transmis au superviseur: " +
              stopped}));
}

TEST(HidAudit, ReplyOutcomes) {
  const audit::HidAuditBatch batch{"A", {{"x", "A", 1, 0}}};
  struct Case {
    std::string_view name;
    std::vector<int> outcomes;
    std::string reply;
    std::string want_error;  // empty: success
  };
  const Case kCases[] = {
      {"text of 8192 bytes", {0}, status_reply(0, std::string(8192, 'x')), ""},
      {"text of 8193 bytes", {0}, "HAR1" + u32(0) + u32(8193), "trame trop volumineuse"},
      {"refused", {0}, status_reply(5, "non"), "non"},
      {"wrong magic", {0}, "SAR1" + u32(0) + u32(0), "magic réponse invalide"},
      {"busy, then served", {EAGAIN, 0}, status_reply(0, ""), ""},
      {"busy three times", {EAGAIN, EAGAIN, EAGAIN}, "", "Service d'audit HID occupé."},
      {"refused connection",
       {EACCES},
       "",
       "Connexion au service d'audit HID impossible : Permission denied (os error 13)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    supervisor_pipe::FakePipeConnector connector;
    connector.outcomes.assign(c.outcomes.begin(), c.outcomes.end());
    connector.stream->reply = c.reply;
    auto r = send_hid_audit_batch(connector, batch);
    if (c.want_error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().text;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, c.want_error);
    }
  }
}

TEST(HidAudit, PollerSetsTheSwitchBeforeEachFlush) {
  FakeClock clock;
  std::stop_source stop;
  std::vector<bool> policy = {true, false, true};
  std::vector<bool> seen_at_flush;
  std::size_t asked = 0;
  audit::AuditState state;
  run_hid_audit_poller(
      clock, state, [&] { return policy[asked++]; },
      [&] {
        seen_at_flush.push_back(state.hid_audit_enabled());
        if (seen_at_flush.size() == policy.size()) stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(seen_at_flush, policy);
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>(3, kPollInterval));
}

}  // namespace
}  // namespace supervisor
