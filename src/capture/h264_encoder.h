// The H.264 encoder behind the encoder commands, shaped like a transform: it is set up once from
// H264Settings, fed one NV12 frame at a time, its output collected until it has no more, and
// drained when encoding stops. Output is Annex B with the parameter sets repeated before every
// IDR. The owner (EncoderService) serialises every call; an encoder is used by one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/result.h"

namespace capture {

struct H264Settings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;           // 0 is taken as 30
  std::uint32_t bitrate_kbps = 0;  // average bit rate
  std::uint32_t keyframe_interval = 1;
};

class H264Encoder {
 public:
  virtual ~H264Encoder() = default;
  // One NV12 frame of width × (height + height / 2) bytes; `time_100ns` is its presentation time.
  // `idr` forces the frame to be an IDR frame; the encoder makes no keyframe of its own between.
  virtual Result<void> feed(std::span<const std::uint8_t> nv12, std::uint64_t time_100ns,
                            bool idr) = 0;
  // Appends what the encoder has released since the last collect; nothing when it has none.
  virtual Result<void> collect(std::vector<std::uint8_t>& out) = 0;
  // Ends the stream: every frame still held inside is encoded and its bytes appended. Failures
  // end the drain silently.
  virtual void drain(std::vector<std::uint8_t>& out) = 0;
};

using H264EncoderFactory =
    std::function<Result<std::unique_ptr<H264Encoder>>(const H264Settings& settings)>;

}  // namespace capture
