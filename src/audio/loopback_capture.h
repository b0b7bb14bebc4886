// The one system-sound capture of the process: the capture state flag the pages set, and the slot
// that holds the installed loopback stream with its mode and counters. Sound is collected only
// inside capture_frame(), on the caller's thread: there is no audio thread of ours here (the
// PulseAudio client keeps its own, see pulse_client.h).
//
// A managed state, registered once at start-up with the backend and clock the shell chooses.
// Thread: any. Two locks, the state's and the slot's; nothing holds both. The slot's lock is held
// across opening-free work only: installation swaps under it, the drain and the teardown run
// under it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_backend.h"
#include "platform/clock.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace audio {

inline constexpr std::string_view kAudioLog = "tessaline_pro::audio";
inline constexpr std::string_view kLoopbackLog = "tessaline_pro::audio::wasapi";
inline constexpr std::string_view kEndpointMarker = "audio-endpoint-loopback.enable";
inline constexpr std::string_view kStoppedWhileStarting =
    "Capture audio arrêtée pendant son démarrage.";

enum class AudioCaptureState { Stopped, Recording, Paused };

struct AudioFrame {
  std::uint64_t timestamp = 0;
  std::vector<std::uint8_t> data;
  std::uint32_t samples = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

struct AudioStats {
  std::uint64_t bytes_captured = 0;
  std::uint64_t frames_captured = 0;
  std::uint32_t dropouts = 0;
  std::uint32_t current_latency_ms = 0;
};

// The pages may pass one to init_audio; its values are read and checked, never used.
struct AudioConfig {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  std::uint16_t bits_per_sample = 16;
  std::uint32_t buffer_size = 1920;
  bool enable_loopback = true;
};

struct AudioDevice {
  std::string id;
  std::string name;
  bool is_default = false;
  bool is_loopback = false;
};

// Where the process whose sound is left out is looked for.
struct ProcessScope {
  std::filesystem::path proc;  // the /proc root
  std::uint32_t own_pid = 0;
};

class LoopbackCapture {
 public:
  // `marker` is the path whose existence forces endpoint loopback.
  LoopbackCapture(std::unique_ptr<AudioBackend> backend, Clock& clock, std::filesystem::path marker,
                  ProcessScope scope);
  // Only while registering, before any other thread can reach it; the locks are not moved.
  LoopbackCapture(LoopbackCapture&& other) noexcept;
  ~LoopbackCapture();

  // Opens, starts and installs a capture, replacing any earlier one. Process loopback leaves out
  // the tree of our direct child named as the executable of `browser_pid` (the browser the
  // framework started), or our own tree when there is none. A stop() that comes while it opens
  // wins: the new capture is torn down instead of installed and init answers kStoppedWhileStarting.
  Result<void> init(std::optional<std::uint32_t> browser_pid);
  // Drains what accumulated since the previous call.
  Result<AudioFrame> capture_frame();
  // Tears the installed capture down and undoes any init still opening (the state flag is the
  // command's).
  void stop();

  void set_state(AudioCaptureState state);
  AudioCaptureState state();
  AudioStats stats();
  void reset_stats();

 private:
  struct Installed;

  std::unique_ptr<AudioBackend> backend_;
  Clock* clock_;
  std::filesystem::path marker_;
  ProcessScope scope_;

  std::mutex state_mutex_;
  AudioCaptureState state_ = AudioCaptureState::Stopped;
  std::mutex slot_mutex_;
  std::unique_ptr<Installed> slot_;
  // Raised by every init and stop under the slot's lock: an init installs its capture only when
  // nothing came after its own start.
  std::uint64_t generation_ = 0;
};

}  // namespace audio

template <>
struct jsonio::Enum<audio::AudioCaptureState> {
  static constexpr std::array kVariants = {
      jsonio::variant("Stopped", audio::AudioCaptureState::Stopped),
      jsonio::variant("Recording", audio::AudioCaptureState::Recording),
      jsonio::variant("Paused", audio::AudioCaptureState::Paused)};
};

template <>
struct jsonio::Struct<audio::AudioFrame> {
  static constexpr std::string_view kName = "AudioFrame";
  static constexpr auto kFields =
      std::tuple{jsonio::field("timestamp", &audio::AudioFrame::timestamp),
                 jsonio::field("data", &audio::AudioFrame::data),
                 jsonio::field("samples", &audio::AudioFrame::samples),
                 jsonio::field("channels", &audio::AudioFrame::channels),
                 jsonio::field("sample_rate", &audio::AudioFrame::sample_rate)};
};

template <>
struct jsonio::Struct<audio::AudioStats> {
  static constexpr std::string_view kName = "AudioStats";
  static constexpr auto kFields =
      std::tuple{jsonio::field("bytes_captured", &audio::AudioStats::bytes_captured),
                 jsonio::field("frames_captured", &audio::AudioStats::frames_captured),
                 jsonio::field("dropouts", &audio::AudioStats::dropouts),
                 jsonio::field("current_latency_ms", &audio::AudioStats::current_latency_ms)};
};

template <>
struct jsonio::Struct<audio::AudioConfig> {
  static constexpr std::string_view kName = "AudioConfig";
  static constexpr auto kFields =
      std::tuple{jsonio::field("sample_rate", &audio::AudioConfig::sample_rate),
                 jsonio::field("channels", &audio::AudioConfig::channels),
                 jsonio::field("bits_per_sample", &audio::AudioConfig::bits_per_sample),
                 jsonio::field("buffer_size", &audio::AudioConfig::buffer_size),
                 jsonio::field("enable_loopback", &audio::AudioConfig::enable_loopback)};
};

template <>
struct jsonio::Struct<audio::AudioDevice> {
  static constexpr std::string_view kName = "AudioDevice";
  static constexpr auto kFields =
      std::tuple{jsonio::field("id", &audio::AudioDevice::id),
                 jsonio::field("name", &audio::AudioDevice::name),
                 jsonio::field("is_default", &audio::AudioDevice::is_default),
                 jsonio::field("is_loopback", &audio::AudioDevice::is_loopback)};
};
