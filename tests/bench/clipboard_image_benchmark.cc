// The clipboard's image conversions on a 3840 × 2160 screenshot-like picture, beside bare libpng
// decoding and encoding of the same image with the same settings (simplified API, default
// compression): PNG → DIB (the write path) against a bare PNG decode, DIB → PNG (the read path)
// against a bare PNG encode.
//
//   build/release/tests/bench/tlp_clipboard_image_benchmark
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/clipboard_image.h"

namespace {

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;

// Flat areas, gradients and text-like detail, as a desktop shows.
input::RgbaImage picture() {
  input::RgbaImage img{kWidth, kHeight,
                       std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4)};
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &img.pixels[(std::size_t{y} * kWidth + x) * 4];
      const bool detail = (x / 8 + y / 16) % 5 == 0 && ((x * 7 + y * 3) % 11) < 4;
      p[0] = detail ? 20 : static_cast<std::uint8_t>(x * 255 / kWidth);
      p[1] = detail ? 20 : static_cast<std::uint8_t>(y * 255 / kHeight);
      p[2] = detail ? 20 : 180;
      p[3] = 255;
    }
  }
  return img;
}

const std::string& png_bytes() {
  static const std::string png = input::encode_png(picture()).value();
  return png;
}

const std::string& dib_bytes() {
  static const std::string dib = input::png_to_dib(picture()).value();
  return dib;
}

void PngToDib(benchmark::State& state) {
  for (auto _ : state) {
    auto img = input::decode_png(png_bytes());
    auto dib = input::png_to_dib(*img);
    benchmark::DoNotOptimize(dib);
  }
}

void BarePngDecode(benchmark::State& state) {
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, png_bytes().data(), png_bytes().size());
    image.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}

void DibToPng(benchmark::State& state) {
  for (auto _ : state) {
    auto png = input::dib_to_png(dib_bytes());
    benchmark::DoNotOptimize(png);
  }
}

void BarePngEncode(benchmark::State& state) {
  const input::RgbaImage img = picture();
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, img.pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, img.pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(PngToDib)->Unit(benchmark::kMillisecond);
BENCHMARK(BarePngDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(DibToPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BarePngEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
