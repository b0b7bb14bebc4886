// The secure-desktop frames the supervisor streams, read over an in-memory pipe that hands out a
// few bytes per read. Oracle: the frames cut from the whole byte string by hand, in order, and
// the held frame dropped once the stream ends or a header is refused.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/secure_frame_reader.h"
#include "capture/testing/fake_monotonic_clock.h"
#include "platform/testing/fake_clock.h"
#include "supervisor_pipe/testing/fake_pipe.h"

namespace {

// The reader's payload cap, small here so that a claimed length does not cost every run 140 MiB.
constexpr std::uint32_t kMaxPayload = 1 << 20;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Stored {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class RecordingSink final : public capture::SecureFrameSink {
 public:
  void store(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
             capture::Instant) override {
    check(clears == 0);
    frames.push_back({std::move(pixels), width, height});
  }
  void clear() override { ++clears; }

  std::vector<Stored> frames;
  int clears = 0;
};

std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  supervisor_pipe::FakePipeConnector connector;
  connector.outcomes = {0};
  connector.stream->chunk = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  connector.stream->reply = in.ConsumeRemainingBytesAsString();
  const std::string& bytes = connector.stream->reply;
  RecordingSink sink;
  FakeClock clock;
  capture::FakeMonotonicClock monotonic;
  capture::SecureFrameReaderOptions options;
  options.max_payload = kMaxPayload;
  capture::SecureFrameReader reader(connector, sink, clock, monotonic, options);
  reader.run_once();

  std::vector<Stored> expected;
  std::size_t at = 0;
  std::size_t consumed = 0;
  for (;;) {
    if (bytes.size() - at < 16) {
      consumed = bytes.size();
      break;
    }
    const std::uint32_t length = le32(bytes, at + 12);
    if (bytes.compare(at, 4, "TLPS") != 0 || length == 0 || length > kMaxPayload) {
      consumed = at + 16;
      break;
    }
    if (bytes.size() - at - 16 < length) {
      consumed = bytes.size();
      break;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at + 16;
    expected.push_back({{p, p + length}, le32(bytes, at + 4), le32(bytes, at + 8)});
    at += 16 + length;
  }
  check(sink.clears == 1 && sink.frames.size() == expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    check(sink.frames[i].pixels == expected[i].pixels &&
          sink.frames[i].width == expected[i].width &&
          sink.frames[i].height == expected[i].height);
  }
  check(connector.stream->consumed == consumed);
  return 0;
}
