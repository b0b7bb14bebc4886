#include "audio/opus_encoder.h"

#include <fmt/format.h>
#include <opus/opus.h>

#include <algorithm>

#include "platform/log.h"

namespace audio {
namespace {

// The largest packet opus_encode is allowed to write.
constexpr int kMaxPacket = 4000;
// The longest frame libopus accepts: 120 ms at 48 kHz, per channel.
constexpr std::uint64_t kMaxFrameSize = 5760;

struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
using EncoderHandle = std::unique_ptr<OpusEncoder, EncoderDeleter>;

int application_value(OpusApplication a) {
  switch (a) {
    case OpusApplication::Voip:
      return OPUS_APPLICATION_VOIP;
    case OpusApplication::Audio:
      return OPUS_APPLICATION_AUDIO;
    case OpusApplication::LowDelay:
      return OPUS_APPLICATION_RESTRICTED_LOWDELAY;
  }
  return OPUS_APPLICATION_AUDIO;
}

int signal_value(OpusSignalType s) {
  switch (s) {
    case OpusSignalType::Auto:
      return OPUS_AUTO;
    case OpusSignalType::Voice:
      return OPUS_SIGNAL_VOICE;
    case OpusSignalType::Music:
      return OPUS_SIGNAL_MUSIC;
  }
  return OPUS_AUTO;
}

// "<prefix><call>: <name> (<code>)".
Error opus_failure(std::string_view prefix, std::string_view call, int code) {
  return Error{code, fmt::format("{}{}: {} ({})", prefix, call, opus_error_name(code), code)};
}

}  // namespace

std::string_view opus_error_name(int code) {
  switch (code) {
    case OPUS_BAD_ARG:
      return "BadArg";
    case OPUS_BUFFER_TOO_SMALL:
      return "BufferTooSmall";
    case OPUS_INTERNAL_ERROR:
      return "InternalError";
    case OPUS_INVALID_PACKET:
      return "InvalidPacket";
    case OPUS_UNIMPLEMENTED:
      return "Unimplemented";
    case OPUS_INVALID_STATE:
      return "InvalidState";
    case OPUS_ALLOC_FAIL:
      return "AllocFail";
    default:
      return "Unknown";
  }
}

std::int32_t packet_kbps(std::size_t bytes, std::uint32_t sample_rate, std::uint32_t frame_size) {
  // A frame size of 0 never encodes (libopus refuses it), so no packet reaches this with it.
  if (frame_size == 0) return 0;
  const std::int64_t rate =
      static_cast<std::int64_t>(bytes) * sample_rate * 8 / (std::int64_t{frame_size} * 1000);
  return static_cast<std::int32_t>(rate);
}

struct OpusEncoderSlot::State {
  EncoderHandle encoder;
  int encoder_channels = 2;
  OpusEncoderConfig config;
  OpusEncoderStats stats;
};

OpusEncoderSlot::OpusEncoderSlot(Clock& clock) : clock_(&clock) {}

OpusEncoderSlot::OpusEncoderSlot(OpusEncoderSlot&& other) noexcept
    : clock_(other.clock_), state_(std::move(other.state_)) {}

OpusEncoderSlot::~OpusEncoderSlot() = default;

Result<void> OpusEncoderSlot::init(const OpusEncoderConfig& config) {
  auto state = std::make_unique<State>();
  state->encoder_channels = config.channels == 1 ? 1 : 2;
  state->config = config;
  int error = OPUS_OK;
  // A rate beyond the signed range is one libopus refuses too.
  const auto rate =
      static_cast<opus_int32>(std::min<std::uint32_t>(config.sample_rate, 0x7fffffff));
  state->encoder.reset(opus_encoder_create(rate, state->encoder_channels,
                                           application_value(config.application), &error));
  if (error != OPUS_OK || !state->encoder) {
    return std::unexpected(opus_failure("Failed to create Opus encoder: ", "opus_encoder_create",
                                        error != OPUS_OK ? error : 1));
  }
  OpusEncoder* e = state->encoder.get();
  if (int r = opus_encoder_ctl(e, OPUS_SET_BITRATE(config.bitrate)); r < 0) {
    return std::unexpected(opus_failure("Failed to set bitrate: ", "OPUS_SET_BITRATE", r));
  }
  if (int r = opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(config.complexity)); r < 0) {
    return std::unexpected(opus_failure("Failed to set complexity: ", "OPUS_SET_COMPLEXITY", r));
  }
  if (int r = opus_encoder_ctl(e, OPUS_SET_SIGNAL(signal_value(config.signal_type))); r < 0) {
    return std::unexpected(opus_failure("Failed to set signal type: ", "OPUS_SET_SIGNAL", r));
  }
  hostlog::info(kEncoderLog, "Opus encoder initialized: {}Hz, {} channels, {} bitrate",
                config.sample_rate, config.channels == 1 ? "Mono" : "Stereo", config.bitrate);

  std::unique_ptr<State> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(state_, std::move(state));
  }
  return {};
}

Result<EncodedAudioPacket> OpusEncoderSlot::encode(std::span<const std::int16_t> pcm) {
  std::lock_guard lock(mutex_);
  if (!state_) return fail(std::string(kNotInitializedText));
  State& s = *state_;
  const std::uint64_t expected = std::uint64_t{s.config.channels} * s.config.frame_size;
  const std::uint64_t per_channel = expected / static_cast<std::uint64_t>(s.encoder_channels);
  // libopus refuses a frame this long; answering its refusal here spares allocating it.
  if (per_channel > kMaxFrameSize) {
    return std::unexpected(opus_failure("Failed to encode: ", "opus_encode", OPUS_BAD_ARG));
  }
  std::vector<opus_int16> frame(expected, 0);
  std::copy_n(pcm.begin(), std::min<std::uint64_t>(pcm.size(), expected), frame.begin());
  std::vector<std::uint8_t> packet(kMaxPacket);
  const opus_int32 n = opus_encode(s.encoder.get(), frame.data(), static_cast<int>(per_channel),
                                   packet.data(), kMaxPacket);
  if (n < 0) return std::unexpected(opus_failure("Failed to encode: ", "opus_encode", n));
  packet.resize(static_cast<std::size_t>(n));

  s.stats.frames_encoded += 1;
  s.stats.bytes_encoded += static_cast<std::uint64_t>(n);
  s.stats.peak_bitrate =
      std::max(s.stats.peak_bitrate,
               packet_kbps(static_cast<std::size_t>(n), s.config.sample_rate, s.config.frame_size));
  return EncodedAudioPacket{std::move(packet), clock_->now_ms(), s.config.frame_size,
                            s.config.channels, s.config.bitrate};
}

Result<OpusEncoderStats> OpusEncoderSlot::stats() {
  std::lock_guard lock(mutex_);
  if (!state_) return fail(std::string(kNotInitializedText));
  return state_->stats;
}

Result<OpusEncoderConfig> OpusEncoderSlot::config() {
  std::lock_guard lock(mutex_);
  if (!state_) return fail(std::string(kNotInitializedText));
  return state_->config;
}

Result<void> OpusEncoderSlot::reset_stats() {
  std::lock_guard lock(mutex_);
  if (!state_) return fail(std::string(kNotInitializedText));
  state_->stats = {};
  return {};
}

void OpusEncoderSlot::stop() {
  std::unique_ptr<State> previous;
  std::lock_guard lock(mutex_);
  previous = std::move(state_);
}

}  // namespace audio
