#include "supervisor/session_audit.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "supervisor/hid_audit.h"
#include "supervisor_pipe/testing/fake_pipe.h"
#include "supervisor_pipe/testing/frame_bytes.h"
#include "support/temp_dir.h"

namespace supervisor {
namespace {

using frame_bytes::text;
using frame_bytes::u32;

std::shared_ptr<supervisor_pipe::FakePipeStream::State> replying(std::string reply) {
  auto s = std::make_shared<supervisor_pipe::FakePipeStream::State>();
  s->reply = std::move(reply);
  return s;
}

TEST(SessionAudit, RecordAsGoldenBytes) {
  EXPECT_EQ(build_session_audit_record({0, "viewer-1", true, "t@example.org", "open"}),
            "SAQ1" + std::string(1, '\0') + text("viewer-1") + std::string(1, '\1') +
                text("t@example.org") + text("open"));
  // Null e-mail and reason travel as two empty texts; other kinds pass through.
  EXPECT_EQ(build_session_audit_record({7, "v", false, "", ""}),
            "SAQ1" + std::string(1, '\7') + text("v") + std::string(1, '\0') + u32(0) + u32(0));
}

TEST(SessionAudit, SendOutcomes) {
  struct Case {
    std::string_view name;
    std::vector<int> outcomes;
    std::string reply;
    std::optional<std::string> want_error;  // nothing: success
    std::size_t want_waits;
  };
  const std::string stopped =
      "Service d'audit indisponible (superviseur arrêté ou build obsolète).";
  const Case kCases[] = {
      {"recorded", {0}, "SAR1" + u32(0) + text("ok"), std::nullopt, 0},
      {"text of 8192 bytes", {0}, "SAR1" + u32(0) + text(std::string(8192, 'x')), std::nullopt, 0},
      {"text of 8193 bytes", {0}, "SAR1" + u32(0) + u32(8193), "trame trop volumineuse", 0},
      {"refused with no text", {0}, "SAR1" + u32(3) + u32(0), "", 0},
      {"stopped", {}, "", stopped, 2},
      {"busy, then served", {EAGAIN, EAGAIN, 0}, "SAR1" + u32(0) + u32(0), std::nullopt, 2},
      {"busy three times", {EAGAIN, EAGAIN, EAGAIN}, "", "Service d'audit occupé.", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    supervisor_pipe::FakePipeConnector connector;
    connector.outcomes.assign(c.outcomes.begin(), c.outcomes.end());
    connector.stream->reply = c.reply;
    auto r = send_session_audit(connector, {2, "v", true, "", "uac_approve"});
    if (!c.want_error) {
      EXPECT_TRUE(r.has_value()) << r.error().text;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, *c.want_error);
    }
    EXPECT_EQ(connector.waits,
              std::vector<std::chrono::milliseconds>(c.want_waits, std::chrono::seconds(2)));
    EXPECT_LE(connector.connects.size(), 3u);
  }
}

TEST(SessionAudit, CloseShipsTheInputAuditFirstThenLeavesTheList) {
  audit::AuditState state;
  state.open_viewer("A");
  state.open_viewer("B");
  state.push(0, "typed", 5);
  supervisor_pipe::FakePipeConnector connector;
  connector.outcomes = {0, 0};
  connector.streams = {replying("HAR1" + u32(0) + u32(0)), replying("SAR1" + u32(0) + u32(0))};
  const SessionAuditRecord close{1, "B", false, "", "normal"};
  write_session_audit_event(close, state, connector);
  EXPECT_EQ(connector.connects,
            (std::vector<std::string>{"TessalineProHidAudit", "TessalineProSessionAudit"}));
  EXPECT_EQ(connector.used_streams[0]->written,
            supervisor::build_hid_audit_request({"B", {{"typed", "B", 5, 0}}}));
  EXPECT_EQ(connector.used_streams[1]->written, build_session_audit_record(close));
  EXPECT_EQ(state.active_viewers(), std::vector<std::string>{"A"});

  // A close for a viewer who is not listed still sends its record; an empty ring opens no
  // audit pipe.
  supervisor_pipe::FakePipeConnector second;
  second.outcomes = {0};
  second.stream->reply = "SAR1" + u32(0) + u32(0);
  write_session_audit_event({1, "nobody", false, "", "normal"}, state, second);
  EXPECT_EQ(second.connects, std::vector<std::string>{"TessalineProSessionAudit"});
}

TEST(SessionAudit, ReadsTheLastLinesOfTheLog) {
  TempDir dir;
  std::string many;
  for (int i = 0; i < 600; ++i) many += "line " + std::to_string(i) + "\n";
  struct Case {
    std::string_view name;
    std::optional<std::string> content;  // nothing: no file
    std::optional<std::uint64_t> limit;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"no log", std::nullopt, std::nullopt, {}},
      {"limit 0", "a\nb\n", 0, {}},
      {"CRLF", "a\r\nb\r\n", std::nullopt, {"a", "b"}},
      {"last line without line feed", "a\nb", std::nullopt, {"a", "b"}},
      {"one carriage return only", "a\r\r\n\n", std::nullopt, {"a\r", ""}},
      {"limit 2", "a\nb\nc\n", 2, {"b", "c"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "sessions.log");
    if (c.content) write_file(dir / "sessions.log", *c.content);
    auto lines = read_session_log(dir.path(), c.limit);
    ASSERT_TRUE(lines.has_value()) << lines.error().text;
    EXPECT_EQ(*lines, c.want);
  }
  write_file(dir / "sessions.log", many);
  for (std::optional<std::uint64_t> limit :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1000)}) {
    auto lines = read_session_log(dir.path(), limit);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 500u);
    EXPECT_EQ(lines->front(), "line 100");
    EXPECT_EQ(lines->back(), "line 599");
  }
  write_file(dir / "sessions.log", "bad \xff byte\n");
  auto bad = read_session_log(dir.path(), std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text.starts_with("Lecture du journal impossible : ")) << bad.error().text;
}

}  // namespace
}  // namespace supervisor
