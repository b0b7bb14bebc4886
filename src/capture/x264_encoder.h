// The H.264 encoder over libx264: fast preset, zero-latency tuning (each frame's bytes come out
// of its own feed), ABR at the configured bit rate, Annex B with headers repeated, keyframe
// interval as configured and no scene-cut keyframes, so the only IDR frames are the forced ones
// and those the interval places at the same frames.
//
// Thread: whoever owns it, one call at a time.
#pragma once

#include <memory>

#include "capture/h264_encoder.h"

struct x264_param_t;

namespace capture {

// Opens an encoder; its error text is the step that failed and x264's own message.
Result<std::unique_ptr<H264Encoder>> open_x264_encoder(const H264Settings& settings);

// The x264 parameters that encoder is opened with (its log hook aside).
Result<void> x264_parameters(const H264Settings& settings, x264_param_t& param);

}  // namespace capture
