// The system sound from the PulseAudio server (pulse_client.h).
//
// Endpoint loopback records the default sink's monitor source as 32-bit float, at the sink's
// rate and channel count. Process loopback records, for every playback stream of the default
// sink whose process lies outside the excluded tree, that stream's sound alone (a per-input
// monitor, 48,000 Hz stereo 16-bit), follows streams that come, go or move through the server's
// events, and mixes them itself (input_mixer.h); the user's routing is left untouched. Sound sent
// to another sink is not captured, and the sink chosen at opening is kept.
//
// Thread: opened from any thread but a PulseAudio loop's; see audio_backend.h for the streams.
#pragma once

#include <chrono>
#include <filesystem>

#include "audio/audio_backend.h"
#include "platform/process_table.h"

namespace audio {

class PulseLoopbackSource final : public AudioBackend {
 public:
  struct Options {
    std::filesystem::path proc = kProcRoot;
    // How long the activation (connection, first listing, per-input streams) may take.
    std::chrono::milliseconds activation_limit{3000};
    // How long the endpoint's opening, and a start, may take.
    std::chrono::milliseconds step_limit{3000};
  };

  PulseLoopbackSource() : PulseLoopbackSource(Options{}) {}
  explicit PulseLoopbackSource(Options options) : options_(std::move(options)) {}

  Result<std::unique_ptr<LoopbackStream>> activate_process_loopback(
      std::uint32_t excluded_pid) override;
  Result<std::unique_ptr<LoopbackStream>> init_endpoint_loopback() override;

 private:
  Options options_;
};

}  // namespace audio
