#include "supervisor_pipe/jit_trailer.h"

#include <gtest/gtest.h>

TEST(JitTrailer, GoldenBytes) {
  std::string out = "RBQ2";
  supervisor_pipe::write_jit_grant_trailer(out, {"ab", 0x00000190A0B0C0D0ull, "1-0", "pr"});
  EXPECT_EQ(out, std::string("RBQ2"
                             "\x02\x00\x00\x00"
                             "ab"
                             "\xD0\xC0\xB0\xA0\x90\x01\x00\x00"
                             "\x03\x00\x00\x00"
                             "1-0"
                             "\x02\x00\x00\x00"
                             "pr",
                             4 + 6 + 8 + 7 + 6));
}

TEST(JitTrailer, ProofOver512BytesIsSentEmpty) {
  struct Case {
    std::size_t proof_bytes;
    std::size_t want_proof_bytes;
  };
  const Case kCases[] = {{0, 0}, {512, 512}, {513, 0}};
  for (const auto& c : kCases) {
    std::string out;
    supervisor_pipe::write_jit_grant_trailer(out, {"", 0, "", std::string(c.proof_bytes, 'p')});
    const std::size_t fixed = 4 + 8 + 4 + 4;
    ASSERT_EQ(out.size(), fixed + c.want_proof_bytes) << c.proof_bytes;
    EXPECT_EQ(static_cast<unsigned char>(out[16]) | static_cast<unsigned char>(out[17]) << 8,
              static_cast<int>(c.want_proof_bytes));
  }
}
