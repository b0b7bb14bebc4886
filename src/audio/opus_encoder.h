// The one Opus encoder of the process (libopus), made by init() and dropped by stop(), with the
// running statistics of what it encoded. The pages hand in interleaved 16-bit PCM frames and get
// one packet per frame.
//
// A managed state, registered once at start-up with the clock that stamps the packets.
// Thread: any; one lock held for the whole of each operation on the slot, the encode included.
// init() makes and configures its encoder before taking the lock, so a failed initialisation
// leaves the stored encoder untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace audio {

inline constexpr std::string_view kEncoderLog = "tessaline_pro::audio_encoder";
inline constexpr std::string_view kNotInitializedText = "Opus encoder not initialized";

enum class OpusApplication { Voip, Audio, LowDelay };
enum class OpusSignalType { Auto, Voice, Music };

struct OpusEncoderConfig {
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 2;  // 1 makes a mono encoder, any other value a stereo one
  std::int32_t bitrate = 64000;
  std::uint32_t frame_size = 960;  // samples per channel in one frame
  OpusApplication application = OpusApplication::Audio;
  std::uint8_t complexity = 10;
  OpusSignalType signal_type = OpusSignalType::Music;
};

struct OpusEncoderStats {
  std::uint64_t frames_encoded = 0;
  std::uint64_t bytes_encoded = 0;
  std::int32_t avg_bitrate = 0;   // nothing updates it: no running average is kept
  std::int32_t peak_bitrate = 0;  // kbit/s of the largest packet
};

struct EncodedAudioPacket {
  std::vector<std::uint8_t> data;
  std::uint64_t timestamp = 0;
  std::uint32_t samples = 0;
  std::uint32_t channels = 0;
  std::int32_t bitrate = 0;
};

// "BadArg" ... for libopus error codes -1 to -7, "Unknown" for any other.
std::string_view opus_error_name(int code);

// The rate of one packet in kbit/s, truncated: bytes × 8 × rate / (frame_size × 1000).
std::int32_t packet_kbps(std::size_t bytes, std::uint32_t sample_rate, std::uint32_t frame_size);

class OpusEncoderSlot {
 public:
  explicit OpusEncoderSlot(Clock& clock);
  // Only while registering, before any other thread can reach it; the lock is not moved.
  OpusEncoderSlot(OpusEncoderSlot&& other) noexcept;
  ~OpusEncoderSlot();

  Result<void> init(const OpusEncoderConfig& config);
  // `pcm` is padded with zeros or cut to channels × frame_size values.
  Result<EncodedAudioPacket> encode(std::span<const std::int16_t> pcm);
  Result<OpusEncoderStats> stats();
  Result<OpusEncoderConfig> config();
  Result<void> reset_stats();
  void stop();

 private:
  struct State;

  Clock* clock_;
  std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace audio

template <>
struct jsonio::Enum<audio::OpusApplication> {
  static constexpr std::array kVariants = {
      jsonio::variant("Voip", audio::OpusApplication::Voip),
      jsonio::variant("Audio", audio::OpusApplication::Audio),
      jsonio::variant("LowDelay", audio::OpusApplication::LowDelay)};
};

template <>
struct jsonio::Enum<audio::OpusSignalType> {
  static constexpr std::array kVariants = {jsonio::variant("Auto", audio::OpusSignalType::Auto),
                                           jsonio::variant("Voice", audio::OpusSignalType::Voice),
                                           jsonio::variant("Music", audio::OpusSignalType::Music)};
};

template <>
struct jsonio::Struct<audio::OpusEncoderConfig> {
  static constexpr std::string_view kName = "OpusEncoderConfig";
  static constexpr auto kFields =
      std::tuple{jsonio::field("sample_rate", &audio::OpusEncoderConfig::sample_rate),
                 jsonio::field("channels", &audio::OpusEncoderConfig::channels),
                 jsonio::field("bitrate", &audio::OpusEncoderConfig::bitrate),
                 jsonio::field("frame_size", &audio::OpusEncoderConfig::frame_size),
                 jsonio::field("application", &audio::OpusEncoderConfig::application),
                 jsonio::field("complexity", &audio::OpusEncoderConfig::complexity),
                 jsonio::field("signal_type", &audio::OpusEncoderConfig::signal_type)};
};

template <>
struct jsonio::Struct<audio::OpusEncoderStats> {
  static constexpr std::string_view kName = "OpusEncoderStats";
  static constexpr auto kFields =
      std::tuple{jsonio::field("frames_encoded", &audio::OpusEncoderStats::frames_encoded),
                 jsonio::field("bytes_encoded", &audio::OpusEncoderStats::bytes_encoded),
                 jsonio::field("avg_bitrate", &audio::OpusEncoderStats::avg_bitrate),
                 jsonio::field("peak_bitrate", &audio::OpusEncoderStats::peak_bitrate)};
};

template <>
struct jsonio::Struct<audio::EncodedAudioPacket> {
  static constexpr std::string_view kName = "EncodedAudioPacket";
  static constexpr auto kFields =
      std::tuple{jsonio::field("data", &audio::EncodedAudioPacket::data),
                 jsonio::field("timestamp", &audio::EncodedAudioPacket::timestamp),
                 jsonio::field("samples", &audio::EncodedAudioPacket::samples),
                 jsonio::field("channels", &audio::EncodedAudioPacket::channels),
                 jsonio::field("bitrate", &audio::EncodedAudioPacket::bitrate)};
};
