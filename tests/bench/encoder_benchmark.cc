// The native work of one encode_frame at 1920 × 1080 (BGRA to NV12, encode, collecting the
// frame's bytes) beside bare x264 encoding the same frames already converted, opened with the
// same parameters and keyframes at the same frames. The frames look like a desktop: a detailed
// still picture in which a square moves from one frame to the next. The paired run, both in turn
// on each frame, is the one to read on a shared machine. Figures, not pass or fail; build with
// the release preset for meaningful ones:
//
//   build/release/tests/bench/tlp_encoder_benchmark [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "capture/encoder_service.h"
#include "capture/nv12.h"
#include "capture/x264_encoder.h"
#include "platform/clock.h"

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint32_t kFps = 30;
constexpr std::uint32_t kBitrateKbps = 4000;
constexpr std::uint32_t kKeyframeInterval = 60;
constexpr int kFrames = 8;  // distinct frames, cycled
constexpr std::uint32_t kSquare = 160;

struct Frames {
  std::vector<std::vector<std::uint8_t>> bgra;
  std::vector<std::vector<std::uint8_t>> nv12;
};

// Window-like blocks of flat colour, text-like speckle inside them, and the moving square.
const Frames& frames() {
  static const Frames f = [] {
    Frames out;
    std::vector<std::uint8_t> base(std::size_t{kWidth} * kHeight * 4);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* px = &base[(std::size_t{y} * kWidth + x) * 4];
        const std::uint32_t block = (x / 240) + (y / 180) * 8;
        px[0] = static_cast<std::uint8_t>(40 + block * 13);
        px[1] = static_cast<std::uint8_t>(90 + block * 7);
        px[2] = static_cast<std::uint8_t>(200 - block * 5);
        px[3] = 255;
        noise = noise * 1103515245u + 12345u;
        if ((y % 18) < 12 && (x % 240) > 20 && ((noise >> 16) & 7) == 0) {
          px[0] = px[1] = px[2] = 20;  // a "glyph" pixel
        }
      }
    }
    for (int i = 0; i < kFrames; ++i) {
      auto frame = base;
      const std::uint32_t left = 200 + static_cast<std::uint32_t>(i) * 40;
      const std::uint32_t top = 300 + static_cast<std::uint32_t>(i) * 20;
      for (std::uint32_t y = top; y < top + kSquare; ++y) {
        for (std::uint32_t x = left; x < left + kSquare; ++x) {
          std::uint8_t* px = &frame[(std::size_t{y} * kWidth + x) * 4];
          px[0] = static_cast<std::uint8_t>(x + y);
          px[1] = 30;
          px[2] = 230;
        }
      }
      out.nv12.push_back(capture::bgra_to_nv12(frame, kWidth, kHeight));
      out.bgra.push_back(std::move(frame));
    }
    return out;
  }();
  return f;
}

std::unique_ptr<capture::EncoderService> open_service(Clock& clock) {
  auto service = std::make_unique<capture::EncoderService>(&capture::open_x264_encoder, clock);
  capture::EncoderConfig config;
  config.width = kWidth;
  config.height = kHeight;
  config.fps = kFps;
  config.bitrate = kBitrateKbps;
  config.keyframe_interval = kKeyframeInterval;
  if (!service->init(config)) throw std::runtime_error("init failed");
  return service;
}

void encode_frame(capture::EncoderService& service, std::uint64_t n) {
  auto frame = service.encode(frames().bgra[n % kFrames], n * 33'333);
  if (!frame) throw std::runtime_error(frame.error().text);
  benchmark::DoNotOptimize(frame->data.data());
}

// Bare x264, opened with the encoder's own parameters.
class BareX264 {
 public:
  BareX264() {
    x264_param_t param;
    if (!capture::x264_parameters({kWidth, kHeight, kFps, kBitrateKbps, kKeyframeInterval},
                                  param)) {
      throw std::runtime_error("parameters refused");
    }
    encoder_ = x264_encoder_open(&param);
    if (encoder_ == nullptr) throw std::runtime_error("x264_encoder_open failed");
  }
  ~BareX264() { x264_encoder_close(encoder_); }

  void encode(std::uint64_t n) {
    x264_picture_t in;
    x264_picture_init(&in);
    in.i_type = n % kKeyframeInterval == 0 ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in.i_pts = static_cast<std::int64_t>(n * 333'330);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    auto* base = const_cast<std::uint8_t*>(frames().nv12[n % kFrames].data());
    in.img.plane[0] = base;
    in.img.plane[1] = base + std::size_t{kWidth} * kHeight;
    in.img.i_stride[0] = in.img.i_stride[1] = static_cast<int>(kWidth);
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
    if (size < 0) throw std::runtime_error("x264_encoder_encode failed");
    benchmark::DoNotOptimize(size);
  }

 private:
  x264_t* encoder_ = nullptr;
};

void BM_EncodeFrameNativeWork(benchmark::State& state) {
  SystemClock clock;
  auto service = open_service(clock);
  std::uint64_t n = 0;
  for (auto _ : state) encode_frame(*service, n++);
}

void BM_BareX264PreConverted(benchmark::State& state) {
  BareX264 bare;
  std::uint64_t n = 0;
  for (auto _ : state) bare.encode(n++);
}

// Both in turn on the same frame, so a busy machine weighs on both alike; the counters are the
// median milliseconds of each and the ratio of the medians.
void BM_PairedEncodeFrameOverBareX264(benchmark::State& state) {
  SystemClock clock;
  auto service = open_service(clock);
  BareX264 bare;
  std::vector<double> ours, theirs;
  std::uint64_t n = 0;
  const auto ms_of = [](auto&& f) {
    const auto t = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  };
  for (auto _ : state) {
    ours.push_back(ms_of([&] { encode_frame(*service, n); }));
    theirs.push_back(ms_of([&] { bare.encode(n); }));
    ++n;
  }
  const auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["encode_frame_ms"] = median(ours);
  state.counters["bare_x264_ms"] = median(theirs);
  state.counters["ratio"] = median(ours) / median(theirs);
}

BENCHMARK(BM_EncodeFrameNativeWork)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_BareX264PreConverted)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_PairedEncodeFrameOverBareX264)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(6.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
