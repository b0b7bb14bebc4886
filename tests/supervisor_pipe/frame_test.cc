#include "supervisor_pipe/frame.h"

#include <gtest/gtest.h>

#include "supervisor_pipe/supervisor_reply.h"
#include "supervisor_pipe/testing/fake_pipe.h"
#include "supervisor_pipe/testing/frame_bytes.h"

using frame_bytes::u32;

namespace {

std::shared_ptr<supervisor_pipe::FakePipeStream::State> reply_of(std::string bytes) {
  auto s = std::make_shared<supervisor_pipe::FakePipeStream::State>();
  s->reply = std::move(bytes);
  return s;
}

}  // namespace

TEST(Frame, WritesLittleEndianFieldsWithoutPadding) {
  std::string out = "TLQ1";
  supervisor_pipe::append_u8(out, 1);
  supervisor_pipe::append_u32(out, 0x04030201);
  supervisor_pipe::append_i32(out, -2);
  supervisor_pipe::append_u64(out, 0x0807060504030201ull);
  supervisor_pipe::append_text(out, "");
  supervisor_pipe::append_text(out, "é");
  EXPECT_EQ(out, std::string("TLQ1"
                             "\x01"
                             "\x01\x02\x03\x04"
                             "\xFE\xFF\xFF\xFF"
                             "\x01\x02\x03\x04\x05\x06\x07\x08"
                             "\x00\x00\x00\x00"
                             "\x02\x00\x00\x00\xC3\xA9",
                             4 + 1 + 4 + 4 + 8 + 4 + 6));
}

TEST(Frame, ReadsBackWhatWasWritten) {
  std::string bytes;
  supervisor_pipe::append_u8(bytes, 7);
  supervisor_pipe::append_i32(bytes, -123456);
  supervisor_pipe::append_u64(bytes, 1'700'000'000'123ull);
  supervisor_pipe::append_text(bytes, "texte");
  auto state = reply_of(bytes);
  supervisor_pipe::FakePipeStream pipe(state);
  EXPECT_EQ(supervisor_pipe::read_u8(pipe).value(), 7);
  EXPECT_EQ(supervisor_pipe::read_i32(pipe).value(), -123456);
  EXPECT_EQ(supervisor_pipe::read_u64(pipe).value(), 1'700'000'000'123ull);
  EXPECT_EQ(supervisor_pipe::read_pipe_frame(pipe, 5).value(), "texte");
}

TEST(Frame, CappedBlockIsRefusedBeforeItsBody) {
  struct Case {
    std::string_view name;
    std::uint32_t length;
    bool accepted;
  };
  const Case kCases[] = {
      {"empty", 0, true}, {"at the cap", 60064, true}, {"one over the cap", 60065, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto state = reply_of(u32(c.length) + std::string(c.length, 'x'));
    supervisor_pipe::FakePipeStream pipe(state);
    auto block = supervisor_pipe::read_pipe_frame(pipe, supervisor_pipe::kStdoutCap);
    if (c.accepted) {
      ASSERT_TRUE(block.has_value()) << block.error().text;
      EXPECT_EQ(block->size(), c.length);
    } else {
      ASSERT_FALSE(block.has_value());
      EXPECT_EQ(block.error().text, "trame trop volumineuse");
      EXPECT_EQ(state->consumed, 4u) << "no body byte may be read";
    }
  }
}

TEST(Frame, ReadFailures) {
  struct Case {
    std::string_view name;
    std::string reply;
    int read_error;
    std::string want;
  };
  const Case kCases[] = {
      {"closed mid-field", "\x05\x00", 0, "pipe fermé (EOF)"},
      {"closed mid-body",
       std::string("\x05\x00\x00\x00"
                   "ab",
                   6),
       0, "pipe fermé (EOF)"},
      {"read error", "\x05", ECONNRESET, "ReadFile: Connection reset by peer (os error 104)"},
      {"time limit", "", ETIMEDOUT, "ReadFile: Connection timed out (os error 110)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto state = reply_of(c.reply);
    state->read_error = c.read_error;
    supervisor_pipe::FakePipeStream pipe(state);
    auto block = supervisor_pipe::read_pipe_frame(pipe, 100);
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(block.error().text, c.want);
  }
}

TEST(Frame, WriteFrameWritesEveryByteOrNamesTheFailure) {
  const std::string request = "RBQ1" + u32(3) + "abc" + "\x01";
  auto state = std::make_shared<supervisor_pipe::FakePipeStream::State>();
  supervisor_pipe::FakePipeStream pipe(state);
  ASSERT_TRUE(supervisor_pipe::write_request_frame(pipe, request).has_value());
  EXPECT_EQ(state->written, request);

  state->write_nothing = true;
  EXPECT_EQ(supervisor_pipe::write_request_frame(pipe, request).error().text,
            "pipe fermé (write 0)");
  state->write_nothing = false;
  state->write_error = EPIPE;
  EXPECT_EQ(supervisor_pipe::write_request_frame(pipe, request).error().text,
            "WriteFile: Broken pipe (os error 32)");
}
