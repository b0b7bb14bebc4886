// Decoding of the capture's JPEG files in tests, with TurboJPEG.
#pragma once

#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace capture {

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgrx;
  // Blue, green, red of one pixel.
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {bgrx[i], bgrx[i + 1], bgrx[i + 2]};
  }
};

inline DecodedImage decode_jpeg(std::span<const std::uint8_t> jpeg) {
  tjhandle h = tjInitDecompress();
  DecodedImage out;
  int subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling,
                          &colourspace) != 0) {
    tjDestroy(h);
    throw std::runtime_error("not a JPEG");
  }
  out.bgrx.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  tjDecompress2(h, jpeg.data(), jpeg.size(), out.bgrx.data(), out.width, 0, out.height, TJPF_BGRX,
                0);
  tjDestroy(h);
  return out;
}

// Whether two colours differ by at most `tolerance` in every channel.
inline bool near(std::array<int, 3> a, std::array<int, 3> b, int tolerance = 12) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  }
  return true;
}

}  // namespace capture
