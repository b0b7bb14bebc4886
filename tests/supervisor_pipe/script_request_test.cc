#include "supervisor_pipe/script_request.h"

#include <gtest/gtest.h>

#include "supervisor_pipe/request_trailer.h"
#include "supervisor_pipe/testing/fake_pipe.h"
#include "supervisor_pipe/testing/frame_bytes.h"

namespace supervisor_pipe {
namespace {

using frame_bytes::text;
using frame_bytes::u32;
using frame_bytes::u64;

std::string output_reply(std::string_view magic, std::int32_t exit, std::string_view out,
                         std::string_view err) {
  std::string r(magic);
  append_i32(r, exit);
  return r + text(out) + text(err);
}

struct Probe {
  std::shared_ptr<FakePipeConnector> fake = std::make_shared<FakePipeConnector>();
  FakePipeConnector& connector = *fake;
  int caps_reads = 0;
  bool advertised = true;
  SupervisorLink link() {
    return SupervisorLink{fake,
                          [this] {
                            ++caps_reads;
                            return advertised;
                          },
                          {}};
  }
};

TEST(RunScript, RequestVersionsAsGoldenBytes) {
  const std::string three = text("viewer-7") + text("bash") + text("echo ok");
  const std::string trailer = text("sess") + u64(1'700'000'000'000) + text("18c-0");
  const std::string proof512(512, 'p');
  struct Case {
    std::string_view name;
    JitTrailer trailer;
    bool advertised;
    std::string want;
    int want_caps_reads;
  };
  const Case kCases[] = {
      {"no grant", {}, true, "TLQ1" + three, 0},
      {"grant without proof",
       {"sess", 1'700'000'000'000, "18c-0", ""},
       true,
       "TLQ2" + three + trailer,
       0},
      {"proof advertised",
       {"sess", 1'700'000'000'000, "18c-0", "pr"},
       true,
       "TLQ3" + three + trailer + text("pr"),
       1},
      {"proof of 512 bytes",
       {"sess", 1'700'000'000'000, "18c-0", proof512},
       true,
       "TLQ3" + three + trailer + text(proof512),
       1},
      {"proof not advertised",
       {"sess", 1'700'000'000'000, "18c-0", "pr"},
       false,
       "TLQ2" + three + trailer,
       1},
      {"proof of 513 bytes",
       {"sess", 1'700'000'000'000, "18c-0", std::string(513, 'p')},
       true,
       "TLQ2" + three + trailer,
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.advertised = c.advertised;
    probe.connector.outcomes = {0};
    probe.connector.stream->reply = output_reply("TLR1", -5, "out", "err");
    auto r = send_run_script_request(probe.link(), "viewer-7", "bash", "echo ok", c.trailer);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, (SupervisorOutputReply{-5, "out", "err"}));
    EXPECT_EQ(probe.connector.stream->written, c.want);
    EXPECT_EQ(probe.caps_reads, c.want_caps_reads);
    EXPECT_EQ(probe.connector.connects, std::vector<std::string>{"TessalineProRunScript"});
  }
}

TEST(RunScript, ScriptLimitAndReplyFailures) {
  struct Case {
    std::string_view name;
    std::string script;
    std::string reply;
    std::string want_error;  // empty: success
    bool want_connect;
  };
  const Case kCases[] = {
      {"262,144 bytes are sent", std::string(262'144, 's'), output_reply("TLR1", 0, "", ""), "",
       true},
      {"one byte more is refused", std::string(262'145, 's'), "", "Script trop volumineux.", false},
      {"empty script", "", output_reply("TLR1", 0, "", ""), "", true},
      {"wrong magic", "x", output_reply("TLO1", 0, "", ""), "magic réponse invalide", true},
      {"stdout over its cap", "x", "TLR1" + u32(0) + u32(60'065), "trame trop volumineuse", true},
      {"stderr over its cap", "x", "TLR1" + u32(0) + text("") + u32(20'065),
       "trame trop volumineuse", true},
      {"reply cut short", "x", "TLR1" + u32(0), "pipe fermé (EOF)", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.connector.outcomes = {0};
    probe.connector.stream->reply = c.reply;
    auto r = send_run_script_request(probe.link(), "v", "bash", c.script, {});
    EXPECT_EQ(r ? std::string() : r.error().text, c.want_error);
    EXPECT_EQ(probe.connector.connects.size(), c.want_connect ? 1u : 0u);
    if (r) {
      EXPECT_EQ(probe.connector.stream->written,
                "TLQ1" + text("v") + text("bash") + text(c.script));
    }
  }
}

TEST(RunScript, OutcomeKeysNegativeExitAndLenientText) {
  Probe probe;
  probe.connector.outcomes = {0};
  probe.connector.stream->reply = output_reply("TLR1", -1, "a\xff", "\xc3");
  auto r = send_run_script_request(probe.link(), "v", "sh", "x", {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(jsonio::write(to_outcome(*r)).dump(), R"({"exit":-1,"stdout":"a�","stderr":"�"})");
}

}  // namespace
}  // namespace supervisor_pipe
