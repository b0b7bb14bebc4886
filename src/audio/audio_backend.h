// The system-sound source behind the capture commands: an opener of loopback streams, and the
// stream itself, shaped like the drain that `capture_audio_frame` runs (size of the next packet,
// the packet, its release). The real one is PulseLoopbackSource; tests script
// FakeAudioBackend (testing/fake_audio_backend.h).
//
// Thread: a stream is used by one thread at a time (the capture slot's lock serialises it); the
// backend may open streams from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/result.h"

namespace audio {

// The interleaved sample format a stream delivers.
struct LoopbackFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t block_align = 0;  // bytes of one frame, all channels
  bool operator==(const LoopbackFormat&) const = default;
};

// One packet of a stream, valid until drop(). A hole (no data for a stretch of time) has no
// bytes but still a length, and reads as silence.
struct LoopbackPacket {
  std::span<const std::byte> data;  // empty for a hole
  std::size_t bytes = 0;
  bool hole() const { return data.empty(); }
};

// One opened loopback stream. It is created stopped: nothing is buffered before start().
// Failures carry the system's text for the failing call; the capture puts its own words before.
class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;

  virtual LoopbackFormat format() const = 0;
  virtual Result<void> start() = 0;
  // Bytes of the next packet; 0 when nothing is pending.
  virtual Result<std::size_t> next_packet_bytes() = 0;
  virtual Result<LoopbackPacket> peek() = 0;
  // Releases the packet that peek() gave.
  virtual Result<void> drop() = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // Everything the machine plays except the process tree of `excluded_pid`, as 48,000 Hz stereo
  // 16-bit; fails with the activation's text within its deadline.
  virtual Result<std::unique_ptr<LoopbackStream>> activate_process_loopback(
      std::uint32_t excluded_pid) = 0;
  // The whole mix of the default playback device in its own rate and channel count; fails with
  // the text of the failing step.
  virtual Result<std::unique_ptr<LoopbackStream>> init_endpoint_loopback() = 0;
};

}  // namespace audio
