#include "supervisor_pipe/request_trailer.h"

#include <gtest/gtest.h>

#include "supervisor_pipe/testing/frame_bytes.h"

using frame_bytes::text;
using frame_bytes::u64;

TEST(RequestTrailer, RequestIdOnlyWithASessionId) {
  int drawn = 0;
  auto next = [&] { return "18c-" + std::to_string(drawn++); };
  EXPECT_EQ(supervisor_pipe::prepare_jit_trailer("", "", 0, next),
            (supervisor_pipe::JitTrailer{"", 0, "", ""}));
  EXPECT_EQ(drawn, 0);
  EXPECT_EQ(supervisor_pipe::prepare_jit_trailer("s1", "p", 42, next),
            (supervisor_pipe::JitTrailer{"s1", 42, "18c-0", "p"}));
  EXPECT_EQ(drawn, 1);
}

TEST(RequestTrailer, ProofTrailerForm) {
  struct Case {
    std::string_view name;
    supervisor_pipe::JitTrailer trailer;
    bool advertised;
    supervisor_pipe::TrailerForm want;
    bool caps_read;
  };
  const std::string p512(512, 'p'), p600(600, 'p');
  const Case kCases[] = {
      {"no session id", {"", 0, "", "proof"}, true, supervisor_pipe::TrailerForm::None, false},
      {"no proof", {"s", 9, "r", ""}, true, supervisor_pipe::TrailerForm::WithoutProof, false},
      {"proof, caps advertise",
       {"s", 9, "r", p512},
       true,
       supervisor_pipe::TrailerForm::WithProof,
       true},
      {"proof, caps do not advertise",
       {"s", 9, "r", "p"},
       false,
       supervisor_pipe::TrailerForm::WithoutProof,
       true},
      {"proof over 512 bytes: caps not read",
       {"s", 9, "r", p600},
       true,
       supervisor_pipe::TrailerForm::WithoutProof,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    bool read = false;
    EXPECT_EQ(supervisor_pipe::choose_proof_trailer_form(c.trailer,
                                        [&] {
                                          read = true;
                                          return c.advertised;
                                        }),
              c.want);
    EXPECT_EQ(read, c.caps_read);
  }
}

TEST(RequestTrailer, FullTrailerForm) {
  struct Case {
    std::string_view name;
    supervisor_pipe::JitTrailer trailer;
    bool advertised;
    supervisor_pipe::TrailerForm want;
  };
  const std::string id128(128, 'i'), id129(129, 'i');
  const Case kCases[] = {
      {"advertised", {"s", 1, "r", ""}, true, supervisor_pipe::TrailerForm::Full},
      {"not advertised", {"s", 1, "r", ""}, false, supervisor_pipe::TrailerForm::None},
      {"no session id", {"", 0, "", ""}, true, supervisor_pipe::TrailerForm::None},
      {"128-byte ids", {id128, 1, id128, ""}, true, supervisor_pipe::TrailerForm::Full},
      {"129-byte session id", {id129, 1, "r", ""}, true, supervisor_pipe::TrailerForm::None},
      {"129-byte request id", {"s", 1, id129, ""}, true, supervisor_pipe::TrailerForm::None},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(supervisor_pipe::choose_full_trailer_form(c.trailer, c.advertised), c.want) << c.name;
}

TEST(RequestTrailer, FormsOnTheWire) {
  const supervisor_pipe::JitTrailer t{"sess", 0x0102030405060708ull, "18c-a", "preuve"};
  const std::string common = text("sess") + u64(0x0102030405060708ull) + text("18c-a");
  struct Case {
    std::string_view name;
    supervisor_pipe::TrailerForm form;
    std::string want;
  };
  const Case kCases[] = {
      {"none", supervisor_pipe::TrailerForm::None, ""},
      {"without proof", supervisor_pipe::TrailerForm::WithoutProof, common},
      {"with proof", supervisor_pipe::TrailerForm::WithProof, common + text("preuve")},
      {"full", supervisor_pipe::TrailerForm::Full, common + text("preuve")},
  };
  for (const auto& c : kCases) {
    std::string out = "TLQ2";
    supervisor_pipe::append_jit_trailer(out, t, c.form);
    EXPECT_EQ(out, "TLQ2" + c.want) << c.name;
  }
}
