#include "supervisor_pipe/supervisor_reply.h"

#include <gtest/gtest.h>

#include "supervisor_pipe/testing/fake_pipe.h"

namespace {

std::string status_reply(std::string_view magic, std::uint32_t status, std::string_view text,
                         std::optional<std::uint32_t> length = std::nullopt) {
  std::string out(magic);
  supervisor_pipe::append_u32(out, status);
  supervisor_pipe::append_u32(out, length.value_or(static_cast<std::uint32_t>(text.size())));
  out.append(text);
  return out;
}

}  // namespace

TEST(SupervisorReply, StatusReplyGoldenBytes) {
  auto state = std::make_shared<supervisor_pipe::FakePipeStream::State>();
  state->reply = std::string("RBR1\x02\x00\x00\x00\x05\x00\x00\x00refus", 17);
  supervisor_pipe::FakePipeStream pipe(state);
  EXPECT_EQ(supervisor_pipe::read_status_reply(pipe, "RBR1").value(),
            (supervisor_pipe::SupervisorStatusReply{2, "refus"}));
}

TEST(SupervisorReply, StatusReplyOutcomes) {
  struct Case {
    std::string_view name;
    std::string reply;
    std::string_view magic;
    std::uint32_t cap;
    std::string_view too_large;
    std::string want_error;  // empty: success
    std::string want_text;
  };
  const std::string at_cap(8192, 'a');
  const Case kCases[] = {
      {"text at the cap", status_reply("SAR1", 0, at_cap), "SAR1", supervisor_pipe::kStatusTextCap,
       supervisor_pipe::kFrameTooLarge, "", at_cap},
      {"text one over the cap", status_reply("SAR1", 0, "", 8193), "SAR1",
       supervisor_pipe::kStatusTextCap, supervisor_pipe::kFrameTooLarge, "trame trop volumineuse",
       ""},
      {"approval at its cap", status_reply("TLAO", 1, std::string(2064, 'b')), "TLAO",
       supervisor_pipe::kApprovalTextCap, supervisor_pipe::kReplyTooLarge, "",
       std::string(2064, 'b')},
      {"approval one over", status_reply("TLAO", 1, "", 2065), "TLAO",
       supervisor_pipe::kApprovalTextCap, supervisor_pipe::kReplyTooLarge,
       "réponse trop volumineuse", ""},
      {"another pipe's magic", status_reply("HAR1", 0, ""), "SAR1", supervisor_pipe::kStatusTextCap,
       supervisor_pipe::kFrameTooLarge, "magic réponse invalide", ""},
      {"invalid UTF-8 decoded leniently",
       status_reply("PCR1", 3,
                    "a\xFF"
                    "b"),
       "PCR1", supervisor_pipe::kStatusTextCap, supervisor_pipe::kFrameTooLarge, "", "a\uFFFDb"},
      {"closed in the middle", status_reply("RBR1", 1, "abc").substr(0, 14), "RBR1",
       supervisor_pipe::kStatusTextCap, supervisor_pipe::kFrameTooLarge, "pipe fermé (EOF)", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<supervisor_pipe::FakePipeStream::State>();
    state->reply = c.reply;
    supervisor_pipe::FakePipeStream pipe(state);
    auto reply = supervisor_pipe::read_status_reply(pipe, c.magic, c.cap, c.too_large);
    if (c.want_error.empty()) {
      ASSERT_TRUE(reply.has_value()) << reply.error().text;
      EXPECT_EQ(reply->text, c.want_text);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().text, c.want_error);
    }
  }
}

TEST(SupervisorReply, OutputReply) {
  std::string bytes = "TLR1";
  supervisor_pipe::append_i32(bytes, -1);
  supervisor_pipe::append_text(bytes, "sortie\xC3");
  supervisor_pipe::append_text(bytes, "");
  auto state = std::make_shared<supervisor_pipe::FakePipeStream::State>();
  state->reply = bytes;
  supervisor_pipe::FakePipeStream pipe(state);
  EXPECT_EQ(supervisor_pipe::read_output_reply(pipe, "TLR1").value(),
            (supervisor_pipe::SupervisorOutputReply{-1, "sortie\uFFFD", ""}));

  std::string oversize_err = "TLO1";
  supervisor_pipe::append_i32(oversize_err, 0);
  supervisor_pipe::append_text(oversize_err, "ok");
  supervisor_pipe::append_u32(oversize_err, supervisor_pipe::kStderrCap + 1);
  state->reply = oversize_err;
  state->consumed = 0;
  EXPECT_EQ(supervisor_pipe::read_output_reply(pipe, "TLO1").error().text,
            "trame trop volumineuse");
  EXPECT_EQ(state->consumed, oversize_err.size());
}
