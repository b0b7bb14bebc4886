// The supervisor's replies read over an in-memory pipe that hands out a few bytes per read: the
// status and output replies, and the processor temperature.
// Oracle: the reply decoded a second time from the whole byte string, by hand.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/utf8.h"
#include "supervisor_pipe/cpu_temp.h"
#include "supervisor_pipe/supervisor_reply.h"
#include "supervisor_pipe/testing/fake_pipe.h"

namespace {

constexpr std::string_view kMagic = "TLAO";

std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// A length-prefixed frame at `at`, or nothing when the bytes end first or it is over `cap`.
std::optional<std::string> frame_at(const std::string& b, std::size_t& at, std::uint32_t cap) {
  if (b.size() < at + 4) return std::nullopt;
  const std::uint32_t n = le32(b, at);
  if (n > cap || b.size() - (at + 4) < n) return std::nullopt;
  std::string out = b.substr(at + 4, n);
  at += 4 + n;
  return out;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int kind = in.ConsumeIntegralInRange<int>(0, 2);
  auto state = std::make_shared<supervisor_pipe::FakePipeStream::State>();
  state->chunk = in.ConsumeIntegralInRange<std::size_t>(1, 16);
  state->reply = in.ConsumeRemainingBytesAsString();
  const std::string& bytes = state->reply;
  supervisor_pipe::FakePipeStream pipe(state);

  if (kind == 2) {
    supervisor_pipe::FakePipeConnector connector;
    connector.outcomes = {0};
    connector.stream = state;
    const auto got = supervisor_pipe::ask_cpu_temperature(connector);
    std::optional<float> expected;
    if (bytes.size() >= 9 && bytes.compare(0, 4, "CTR1") == 0 && bytes[4] != 0) {
      const float value = std::bit_cast<float>(le32(bytes, 5));
      if (std::isfinite(value)) expected = value;
    }
    check(got.has_value() == expected.has_value() && state->written == "CTQ1");
    if (got) check(std::bit_cast<std::uint32_t>(*got) == std::bit_cast<std::uint32_t>(*expected));
    return 0;
  }
  const bool output_reply = kind == 1;
  std::size_t at = 8;
  const bool magic_ok = bytes.size() >= 8 && bytes.compare(0, 4, kMagic) == 0;
  if (output_reply) {
    auto got = supervisor_pipe::read_output_reply(pipe, kMagic);
    std::optional<std::string> out, err;
    if (magic_ok) out = frame_at(bytes, at, supervisor_pipe::kStdoutCap);
    if (out) err = frame_at(bytes, at, supervisor_pipe::kStderrCap);
    check(got.has_value() == err.has_value());
    if (got) {
      check(got->exit == static_cast<std::int32_t>(le32(bytes, 4)));
      check(got->out == to_valid_utf8(*out) && got->err == to_valid_utf8(*err));
      check(state->consumed == at);  // nothing read past the reply
    }
  } else {
    auto got = supervisor_pipe::read_status_reply(pipe, kMagic, supervisor_pipe::kApprovalTextCap);
    std::optional<std::string> text;
    if (magic_ok) text = frame_at(bytes, at, supervisor_pipe::kApprovalTextCap);
    check(got.has_value() == text.has_value());
    if (got) {
      check(got->status == le32(bytes, 4) && got->text == to_valid_utf8(*text));
      check(state->consumed == at);
    }
  }
  return 0;
}
