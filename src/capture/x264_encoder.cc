#include "capture/x264_encoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

#include <fmt/format.h>

extern "C" {
#include <x264.h>
}

namespace capture {
namespace {

constexpr std::uint32_t kTimebase = 10'000'000;  // 100-ns units
constexpr std::uint32_t kDefaultFps = 30;
// Twice the widest side H.264's highest level allows; keeps x264's int arithmetic in range.
constexpr std::uint32_t kLargestSide = 16384;

class X264Encoder final : public H264Encoder {
 public:
  ~X264Encoder() override {
    if (encoder_ != nullptr) x264_encoder_close(encoder_);
  }

  Result<void> open(const H264Settings& s) {
    x264_param_t param;
    if (auto ok = x264_parameters(s, param); !ok) return ok;
    param.pf_log = &X264Encoder::log_error;
    param.p_log_private = this;
    width_ = s.width;
    height_ = s.height;
    encoder_ = x264_encoder_open(&param);
    // The encoder keeps copies of what it needs; the strings x264 gave the parameters are ours.
    x264_param_cleanup(&param);
    if (encoder_ == nullptr) return fail("CoCreateInstance(H264 MFT) failed: " + last_error());
    return {};
  }

  Result<void> feed(std::span<const std::uint8_t> nv12, std::uint64_t time_100ns,
                    bool idr) override {
    x264_picture_t in;
    x264_picture_init(&in);
    in.i_type = idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in.i_pts = static_cast<std::int64_t>(time_100ns & std::numeric_limits<std::int64_t>::max());
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    // x264 reads the planes only.
    auto* base = const_cast<std::uint8_t*>(nv12.data());
    in.img.plane[0] = base;
    in.img.plane[1] = base + static_cast<std::size_t>(width_) * height_;
    in.img.i_stride[0] = static_cast<int>(width_);
    in.img.i_stride[1] = static_cast<int>(width_);
    return encode(&in, pending_);
  }

  Result<void> collect(std::vector<std::uint8_t>& out) override {
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return {};
  }

  void drain(std::vector<std::uint8_t>& out) override {
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
    while (x264_encoder_delayed_frames(encoder_) > 0) {
      if (!encode(nullptr, out)) return;
    }
  }

 private:
  Result<void> encode(x264_picture_t* in, std::vector<std::uint8_t>& out) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t pic_out;
    const int size = x264_encoder_encode(encoder_, &nals, &count, in, &pic_out);
    if (size < 0) return fail("ProcessInput: " + last_error());
    // With b_annexb the payloads of one call are contiguous, start codes included.
    if (size > 0) out.insert(out.end(), nals[0].p_payload, nals[0].p_payload + size);
    return {};
  }

  std::string last_error() const {
    return last_error_.empty() ? std::string("x264 error without a message") : last_error_;
  }

  static void log_error(void* self, int level, const char* format, va_list args) {
    if (level > X264_LOG_ERROR) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    static_cast<X264Encoder*>(self)->last_error_ = "x264: " + message;
  }

  x264_t* encoder_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> pending_;
  std::string last_error_;
};

}  // namespace

Result<void> x264_parameters(const H264Settings& s, x264_param_t& param) {
  if (s.width > kLargestSide || s.height > kLargestSide) {
    return fail(fmt::format("SetOutputType(H264): frame size {}x{} above {} pixels a side",
                            s.width, s.height, kLargestSide));
  }
  if (x264_param_default_preset(&param, "fast", "zerolatency") < 0) {
    return fail("SetOutputType(H264): x264 refuses the fast preset with zero-latency tuning");
  }
  param.i_log_level = X264_LOG_ERROR;
  param.i_csp = X264_CSP_NV12;
  param.i_width = static_cast<int>(s.width);
  param.i_height = static_cast<int>(s.height);
  param.i_fps_num = s.fps == 0 ? kDefaultFps : s.fps;
  param.i_fps_den = 1;
  param.i_timebase_num = 1;
  param.i_timebase_den = kTimebase;
  param.b_vfr_input = 0;
  param.i_keyint_max = static_cast<int>(
      std::min<std::uint32_t>(s.keyframe_interval, X264_KEYINT_MAX_INFINITE));
  param.i_scenecut_threshold = 0;
  param.b_repeat_headers = 1;
  param.b_annexb = 1;
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = static_cast<int>(s.bitrate_kbps);
  return {};
}

Result<std::unique_ptr<H264Encoder>> open_x264_encoder(const H264Settings& settings) {
  auto encoder = std::make_unique<X264Encoder>();
  if (auto opened = encoder->open(settings); !opened) return std::unexpected(opened.error());
  return std::unique_ptr<H264Encoder>(std::move(encoder));
}

}  // namespace capture
