// The one H.264 encoder behind the encoder commands, which start-up manages (over libx264) and
// the commands read from their invocation: the configuration and running
// counters (EncoderState) and the encoder itself with the frame size it was opened for
// (H264Transform), each in its own slot under its own mutex. encode and stop take the state slot
// first and the encoder slot inside it; init takes them one after the other; nothing takes them
// in the other order. The encoder is used only while its slot's mutex is held.
//
// Keyframes follow an arithmetic cadence: the frame is a keyframe when the count of frames
// encoded so far is a multiple of keyframe_interval, and that frame is forced to be an IDR.
//
// Thread: any (the encoder commands run on the command thread).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "capture/h264_encoder.h"
#include "platform/clock.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace capture {

enum class H264Profile { Baseline, Main, High };
enum class HardwareAcceleration { None, Auto, NVENC, QuickSync, AMF };
enum class FrameType { IFrame, PFrame, BFrame };

struct EncoderConfig {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;  // kbit/s
  std::uint32_t keyframe_interval = 0;
  std::uint8_t quality = 0;  // stored and reported only
  H264Profile profile = H264Profile::Baseline;
  HardwareAcceleration hardware_acceleration = HardwareAcceleration::None;
};

struct EncodedFrame {
  std::uint64_t timestamp = 0;  // microseconds, as the caller gave it
  FrameType frame_type = FrameType::PFrame;
  std::vector<std::uint8_t> data;
  bool keyframe = false;
};

struct EncoderStats {
  std::uint64_t frames_encoded = 0;
  std::uint64_t bytes_encoded = 0;
  std::uint64_t encoding_time_ms = 0;
  std::uint32_t current_bitrate_kbps = 0;
  std::uint32_t dropped_frames = 0;  // never counted: every frame is encoded or the call fails
};

inline constexpr std::string_view kNotInitializedText = "Encoder not initialized";
inline constexpr std::string_view kNoTransformText =
    "MFT H.264 encoder not initialized — call init_encoder first";
inline constexpr std::string_view kNotEncodingText = "Encoder not encoding";
// The largest bit rate whose bits per second fit 32 bits.
inline constexpr std::uint32_t kLargestBitrateKbps = 4'294'967;

// The encoders this build can use.
std::vector<std::string> available_hardware_encoders();

class EncoderService {
 public:
  EncoderService(H264EncoderFactory factory, Clock& clock)
      : factory_(std::move(factory)), clock_(clock) {}
  // Only made while the service is registered, before any other thread reaches it; the locks are
  // not moved.
  EncoderService(EncoderService&& other) noexcept
      : factory_(std::move(other.factory_)),
        clock_(other.clock_),
        state_(std::move(other.state_)),
        transform_(std::move(other.transform_)) {}

  // Opens a new encoder and, once it is open, replaces the previous one and the whole state
  // (fresh counters, not encoding). A failure leaves both slots as they were.
  Result<void> init(const EncoderConfig& config);
  // Converts one BGRA frame of the configured size and returns every byte the encoder released
  // for it. A failure changes no counter and does not advance the keyframe cadence.
  Result<EncodedFrame> encode(std::span<const std::uint8_t> bgra, std::uint64_t timestamp);
  Result<void> start();
  // Drains and releases the encoder; the drained bytes are counted in the log and discarded.
  Result<void> stop();
  Result<EncoderConfig> config();
  Result<EncoderStats> stats();

 private:
  struct State {
    EncoderStats stats;
    EncoderConfig config;
    bool initialized = false;
    bool encoding = false;
  };
  struct Transform {
    std::unique_ptr<H264Encoder> encoder;  // none once stopped
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
  };

  H264EncoderFactory factory_;
  Clock& clock_;
  std::mutex state_mu_;
  std::optional<State> state_;
  std::mutex transform_mu_;
  std::optional<Transform> transform_;
};

}  // namespace capture

// JSON forms: structures as objects with their keys in declaration order (also read from an array
// of their values in that order), enumerations by their names.
template <>
struct jsonio::Enum<capture::H264Profile> {
  using E = capture::H264Profile;
  static constexpr std::array kVariants = {variant("Baseline", E::Baseline),
                                           variant("Main", E::Main), variant("High", E::High)};
};
template <>
struct jsonio::Enum<capture::HardwareAcceleration> {
  using E = capture::HardwareAcceleration;
  static constexpr std::array kVariants = {
      variant("None", E::None), variant("Auto", E::Auto), variant("NVENC", E::NVENC),
      variant("QuickSync", E::QuickSync), variant("AMF", E::AMF)};
};
template <>
struct jsonio::Enum<capture::FrameType> {
  using E = capture::FrameType;
  static constexpr std::array kVariants = {variant("IFrame", E::IFrame),
                                           variant("PFrame", E::PFrame),
                                           variant("BFrame", E::BFrame)};
};
template <>
struct jsonio::Struct<capture::EncoderConfig> {
  using S = capture::EncoderConfig;
  static constexpr std::string_view kName = "EncoderConfig";
  static constexpr auto kFields = std::tuple{
      field("width", &S::width), field("height", &S::height), field("fps", &S::fps),
      field("bitrate", &S::bitrate), field("keyframe_interval", &S::keyframe_interval),
      field("quality", &S::quality), field("profile", &S::profile),
      field("hardware_acceleration", &S::hardware_acceleration)};
};
template <>
struct jsonio::Struct<capture::EncodedFrame> {
  using S = capture::EncodedFrame;
  static constexpr std::string_view kName = "EncodedFrame";
  static constexpr auto kFields =
      std::tuple{field("timestamp", &S::timestamp), field("frame_type", &S::frame_type),
                 field("data", &S::data), field("keyframe", &S::keyframe)};
};
template <>
struct jsonio::Struct<capture::EncoderStats> {
  using S = capture::EncoderStats;
  static constexpr std::string_view kName = "EncoderStats";
  static constexpr auto kFields = std::tuple{
      field("frames_encoded", &S::frames_encoded), field("bytes_encoded", &S::bytes_encoded),
      field("encoding_time_ms", &S::encoding_time_ms),
      field("current_bitrate_kbps", &S::current_bitrate_kbps),
      field("dropped_frames", &S::dropped_frames)};
};
