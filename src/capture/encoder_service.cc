#include "capture/encoder_service.h"

#include <fmt/format.h>

#include <limits>

#include "capture/nv12.h"
#include "capture/x264_encoder.h"
#include "platform/log.h"

namespace capture {
namespace {

constexpr std::string_view kLog = "tessaline_pro::encoder";
constexpr std::string_view kLogTransform = "tessaline_pro::encoder::mft_h264";
// The conversion runs in bands on otherwise idle cores: the encoder's own threads wait for it.
constexpr unsigned kConversionBands = 4;

// Refusals of settings the encoder cannot honour: a cadence of 0 divides by zero, NV12 needs
// whole 2 × 2 blocks, and the bit rate in bit/s must fit 32 bits.
Result<void> check_config(const EncoderConfig& c) {
  if (c.keyframe_interval == 0) return fail("keyframe_interval must be at least 1");
  if (c.width % 2 != 0 || c.height % 2 != 0) {
    return fail(fmt::format("width and height must be even: {}x{}", c.width, c.height));
  }
  if (c.bitrate > kLargestBitrateKbps) {
    return fail(fmt::format("bitrate {} kbit/s is above {} kbit/s", c.bitrate,
                            kLargestBitrateKbps));
  }
  return {};
}

std::uint32_t bitrate_kbps(const EncoderStats& s) {
  if (s.frames_encoded == 0 || s.encoding_time_ms == 0) return 0;
  const double seconds = static_cast<double>(s.encoding_time_ms) / 1000.0;
  const double kbps = static_cast<double>(s.bytes_encoded) * 8.0 / seconds / 1000.0;
  if (kbps >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(kbps);
}

}  // namespace

std::vector<std::string> available_hardware_encoders() { return {"libx264 H.264 (logiciel)"}; }

Result<void> EncoderService::init(const EncoderConfig& c) {
  hostlog::info(kLog, "Initializing H.264 encoder: {}x{} @ {}fps, bitrate {}kbps", c.width,
                c.height, c.fps, c.bitrate);
  if (auto ok = check_config(c); !ok) return std::unexpected(ok.error());
  auto encoder = factory_(H264Settings{c.width, c.height, c.fps, c.bitrate, c.keyframe_interval});
  if (!encoder) return std::unexpected(encoder.error());
  {
    std::lock_guard lock(transform_mu_);
    transform_ = Transform{std::move(*encoder), c.width, c.height, c.fps};
  }
  hostlog::info(kLogTransform, "MFT H.264 encoder ready: {}x{} @ {}fps {}kbps", c.width, c.height,
                c.fps, c.bitrate);
  hostlog::info(kLog, "Encoder initialized successfully");
  std::lock_guard lock(state_mu_);
  state_ = State{EncoderStats{}, c, true, false};
  return {};
}

Result<EncodedFrame> EncoderService::encode(std::span<const std::uint8_t> bgra,
                                            std::uint64_t timestamp) {
  std::lock_guard state_lock(state_mu_);
  if (!state_ || !state_->initialized) return fail(std::string(kNotInitializedText));
  const std::uint64_t start = clock_.uptime_ms();
  const bool keyframe = state_->stats.frames_encoded % state_->config.keyframe_interval == 0;
  EncodedFrame frame{timestamp, keyframe ? FrameType::IFrame : FrameType::PFrame, {}, keyframe};
  {
    std::lock_guard transform_lock(transform_mu_);
    if (!transform_ || !transform_->encoder) return fail(std::string(kNoTransformText));
    const std::uint64_t needed = std::uint64_t{transform_->width} * transform_->height * 4;
    if (bgra.size() < needed) {
      return fail(fmt::format("frameData holds {} bytes; a {}x{} BGRA frame needs {}",
                              bgra.size(), transform_->width, transform_->height, needed));
    }
    const auto nv12 = bgra_to_nv12(bgra, transform_->width, transform_->height, kConversionBands);
    if (auto fed = transform_->encoder->feed(nv12, timestamp * 10, keyframe); !fed) {
      return std::unexpected(fed.error());
    }
    if (auto got = transform_->encoder->collect(frame.data); !got) {
      return std::unexpected(got.error());
    }
  }
  auto& s = state_->stats;
  s.frames_encoded += 1;
  s.bytes_encoded += frame.data.size();
  s.encoding_time_ms += clock_.uptime_ms() - start;
  s.current_bitrate_kbps = bitrate_kbps(s);
  return frame;
}

Result<void> EncoderService::start() {
  std::lock_guard lock(state_mu_);
  if (!state_ || !state_->initialized) return fail(std::string(kNotInitializedText));
  state_->encoding = true;
  hostlog::info(kLog, "Encoding started");
  return {};
}

Result<void> EncoderService::stop() {
  std::lock_guard state_lock(state_mu_);
  if (!state_) return fail(std::string(kNotInitializedText));
  if (!state_->encoding) return fail(std::string(kNotEncodingText));
  state_->encoding = false;
  std::vector<std::uint8_t> flushed;
  {
    std::lock_guard transform_lock(transform_mu_);
    if (transform_ && transform_->encoder) {
      transform_->encoder->drain(flushed);
      transform_->encoder.reset();
    }
  }
  if (!flushed.empty()) hostlog::debug(kLog, "Encoder flushed {} bytes on stop", flushed.size());
  hostlog::info(kLog, "Encoding stopped");
  return {};
}

Result<EncoderConfig> EncoderService::config() {
  std::lock_guard lock(state_mu_);
  if (!state_) return fail(std::string(kNotInitializedText));
  return state_->config;
}

Result<EncoderStats> EncoderService::stats() {
  std::lock_guard lock(state_mu_);
  if (!state_) return fail(std::string(kNotInitializedText));
  return state_->stats;
}

}  // namespace capture
