#include "capture/jpeg_encoder.h"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <algorithm>
#include <limits>

namespace capture {

int clamp_jpeg_quality(std::uint8_t quality) {
  return std::clamp<int>(quality, 1, 100);
}

Result<void> check_pixel_buffer(std::size_t size, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return fail(fmt::format("JPEG : image vide ({}x{})", width, height));
  const std::uint64_t needed = static_cast<std::uint64_t>(width) * height * 4;
  if (size < needed) {
    return fail(fmt::format("JPEG : {} octets de pixels pour une image {}x{} ({} attendus)", size,
                            width, height, needed));
  }
  return {};
}

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (buffer_ != nullptr) tjFree(buffer_);
  if (handle_ != nullptr) tjDestroy(handle_);
}

Result<std::span<const std::uint8_t>> JpegEncoder::encode(std::span<const std::uint8_t> pixels,
                                                          std::uint32_t width,
                                                          std::uint32_t height,
                                                          std::uint8_t quality) {
  if (auto ok = check_pixel_buffer(pixels.size(), width, height); !ok) {
    return std::unexpected(ok.error());
  }
  if (handle_ == nullptr) {
    return fail(fmt::format("JPEG : encodeur indisponible : {}", tjGetErrorStr2(nullptr)));
  }
  constexpr auto kIntMax = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  if (static_cast<std::uint64_t>(width) * 4 > kIntMax || height > kIntMax) {
    return fail(fmt::format("JPEG : image trop grande ({}x{})", width, height));
  }
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  const unsigned long worst = tjBufSize(w, h, TJSAMP_420);
  if (worst == static_cast<unsigned long>(-1)) {
    return fail(fmt::format("JPEG : {}", tjGetErrorStr2(handle_)));
  }
  if (worst > kIntMax) return fail(fmt::format("JPEG : image trop grande ({}x{})", width, height));
  // The worst case for these sides, so the library never reallocates behind our back.
  if (worst > capacity_) {
    if (buffer_ != nullptr) tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(worst));
    capacity_ = buffer_ != nullptr ? worst : 0;
    if (buffer_ == nullptr) return fail("JPEG : mémoire insuffisante");
  }
  unsigned long size = capacity_;
  if (tjCompress2(handle_, pixels.data(), w, w * 4, h, TJPF_BGRX, &buffer_, &size, TJSAMP_420,
                  clamp_jpeg_quality(quality), TJFLAG_NOREALLOC) != 0) {
    return fail(fmt::format("JPEG : {}", tjGetErrorStr2(handle_)));
  }
  return std::span<const std::uint8_t>(buffer_, size);
}

}  // namespace capture
