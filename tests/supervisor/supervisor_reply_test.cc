#include "supervisor/supervisor_reply.h"

#include <gtest/gtest.h>

#include "supervisor/testing/fake_pipe.h"

namespace {

std::string status_reply(std::string_view magic, std::uint32_t status, std::string_view text,
                         std::optional<std::uint32_t> length = std::nullopt) {
  std::string out(magic);
  frame::append_u32(out, status);
  frame::append_u32(out, length.value_or(static_cast<std::uint32_t>(text.size())));
  out.append(text);
  return out;
}

}  // namespace

TEST(SupervisorReply, StatusReplyGoldenBytes) {
  auto state = std::make_shared<FakePipeStream::State>();
  state->reply = std::string("RBR1\x02\x00\x00\x00\x05\x00\x00\x00refus", 17);
  FakePipeStream pipe(state);
  EXPECT_EQ(read_status_reply(pipe, "RBR1").value(), (SupervisorStatusReply{2, "refus"}));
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
      {"text at the cap", status_reply("SAR1", 0, at_cap), "SAR1", kStatusTextCap,
       frame::kFrameTooLarge, "", at_cap},
      {"text one over the cap", status_reply("SAR1", 0, "", 8193), "SAR1", kStatusTextCap,
       frame::kFrameTooLarge, "trame trop volumineuse", ""},
      {"approval at its cap", status_reply("TLAO", 1, std::string(2064, 'b')), "TLAO",
       kApprovalTextCap, frame::kReplyTooLarge, "", std::string(2064, 'b')},
      {"approval one over", status_reply("TLAO", 1, "", 2065), "TLAO", kApprovalTextCap,
       frame::kReplyTooLarge, "réponse trop volumineuse", ""},
      {"another pipe's magic", status_reply("HAR1", 0, ""), "SAR1", kStatusTextCap,
       frame::kFrameTooLarge, "magic réponse invalide", ""},
      {"invalid UTF-8 decoded leniently",
       status_reply("PCR1", 3,
                    "a\xFF"
                    "b"),
       "PCR1", kStatusTextCap, frame::kFrameTooLarge, "", "a\uFFFDb"},
      {"closed in the middle", status_reply("RBR1", 1, "abc").substr(0, 14), "RBR1", kStatusTextCap,
       frame::kFrameTooLarge, "pipe fermé (EOF)", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<FakePipeStream::State>();
    state->reply = c.reply;
    FakePipeStream pipe(state);
    auto reply = read_status_reply(pipe, c.magic, c.cap, c.too_large);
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
  frame::append_i32(bytes, -1);
  frame::append_text(bytes, "sortie\xC3");
  frame::append_text(bytes, "");
  auto state = std::make_shared<FakePipeStream::State>();
  state->reply = bytes;
  FakePipeStream pipe(state);
  EXPECT_EQ(read_output_reply(pipe, "TLR1").value(),
            (SupervisorOutputReply{-1, "sortie\uFFFD", ""}));

  std::string oversize_err = "TLO1";
  frame::append_i32(oversize_err, 0);
  frame::append_text(oversize_err, "ok");
  frame::append_u32(oversize_err, kStderrCap + 1);
  state->reply = oversize_err;
  state->consumed = 0;
  EXPECT_EQ(read_output_reply(pipe, "TLO1").error().text, "trame trop volumineuse");
  EXPECT_EQ(state->consumed, oversize_err.size());
}
