#include "capture/secure_frame_reader.h"

#include "platform/log.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/socket_pipe.h"
#include "supervisor_pipe/supervisor_names.h"

namespace capture {
namespace {

constexpr std::string_view kLog = "tessaline_pro::secure_pipe::imp";
constexpr std::string_view kMagic = "TLPS";
constexpr std::size_t kHeaderSize = 16;

// Exactly `size` bytes into `out`; false when the stream ends or fails first.
bool read_exact(supervisor_pipe::PipeStream& stream, std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    auto n = stream.read_some(reinterpret_cast<char*>(out) + got, size - got);
    if (!n || *n == 0) return false;
    got += *n;
  }
  return true;
}

}  // namespace

SecureFrameReader::SecureFrameReader(supervisor_pipe::PipeConnector& connector,
                                     SecureFrameSink& sink, Clock& clock, MonotonicClock& monotonic,
                                     SecureFrameReaderOptions options)
    : connector_(connector), sink_(sink), clock_(clock), monotonic_(monotonic), options_(options) {}

void SecureFrameReader::read_frames(supervisor_pipe::PipeStream& stream) {
  for (;;) {
    std::uint8_t header[kHeaderSize];
    if (!read_exact(stream, header, kHeaderSize)) return;
    const std::string_view bytes(reinterpret_cast<const char*>(header), kHeaderSize);
    if (bytes.substr(0, 4) != kMagic) return;
    const std::uint32_t width = supervisor_pipe::decode_u32(bytes.substr(4, 4));
    const std::uint32_t height = supervisor_pipe::decode_u32(bytes.substr(8, 4));
    const std::uint32_t length = supervisor_pipe::decode_u32(bytes.substr(12, 4));
    if (length == 0 || length > options_.max_payload) return;
    std::vector<std::uint8_t> pixels(length);
    if (!read_exact(stream, pixels.data(), length)) return;
    sink_.store(std::move(pixels), width, height, monotonic_.now());
  }
}

void SecureFrameReader::run_once() {
  auto stream =
      connector_.connect(supervisor_pipe::kSecureFramesPipe, supervisor_pipe::kNoTimeLimit);
  if (!stream) {
    clock_.sleep_for(options_.retry_wait);
    return;
  }
  hostlog::info(kLog, "secure_pipe: connecté au pipe du bureau sécurisé");
  read_frames(**stream);
  stream->reset();
  sink_.clear();
  clock_.sleep_for(options_.reconnect_pause);
}

void SecureFrameReader::run(std::stop_token stop) {
  while (!stop.stop_requested()) run_once();
}

void read_secure_frames(SecureFrameSink& sink) {
  // The reader never returns, so its clocks live as long as the thread.
  SystemClock clock;
  SteadyClock monotonic;
  supervisor_pipe::SocketPipeConnector connector(
      supervisor_pipe::socket_pipe_options_from_environment(), clock);
  SecureFrameReader reader(connector, sink, clock, monotonic);
  reader.run(std::stop_token());
}

}  // namespace capture
