#include "capture/nv12.h"

#include <algorithm>
#include <cstddef>

#include "platform/named_thread.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace capture {
namespace {

std::uint8_t to_byte(float v) {
  if (v < 0.0f) v = 0.0f;
  if (v > 255.0f) v = 255.0f;
  return static_cast<std::uint8_t>(v);
}

std::uint8_t luma(const std::uint8_t* px) {
  const float b = px[0], g = px[1], r = px[2];
  return to_byte((0.587f * g + 0.299f * r) + 0.114f * b);
}

void chroma(const std::uint8_t* px, std::uint8_t* pair) {
  const float b = px[0], g = px[1], r = px[2];
  pair[0] = to_byte(((-0.169f * r + 128.0f) - 0.331f * g) + 0.5f * b);
  pair[1] = to_byte(((0.5f * r + 128.0f) - 0.419f * g) - 0.081f * b);
}

#if defined(__SSE2__)
// The same single-precision operations in the same order, four pixels a vector: the results are
// those of luma() and chroma() to the bit (no fused multiply-add on this path).
struct Channels {
  __m128 b, g, r;
};

Channels channels(__m128i pixels) {
  const __m128i byte = _mm_set1_epi32(0xff);
  return {_mm_cvtepi32_ps(_mm_and_si128(pixels, byte)),
          _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(pixels, 8), byte)),
          _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(pixels, 16), byte))};
}

__m128i to_int(__m128 v) {
  return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

__m128 luma4(__m128i pixels) {
  const Channels c = channels(pixels);
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.587f), c.g),
                               _mm_mul_ps(_mm_set1_ps(0.299f), c.r)),
                    _mm_mul_ps(_mm_set1_ps(0.114f), c.b));
}

// 16 pixels of a row to 16 luma bytes.
void luma16(const std::uint8_t* px, std::uint8_t* y) {
  __m128i q[4];
  for (int i = 0; i < 4; ++i) {
    q[i] = to_int(luma4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * i))));
  }
  const __m128i lo = _mm_packs_epi32(q[0], q[1]);
  const __m128i hi = _mm_packs_epi32(q[2], q[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_packus_epi16(lo, hi));
}

// The top-left pixels of 8 blocks (16 pixels of an even row) to 8 U, V pairs.
void chroma8(const std::uint8_t* px, std::uint8_t* pairs) {
  __m128i u[2], v[2];
  for (int half = 0; half < 2; ++half) {
    const auto* p = px + 32 * half;
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    const Channels c = channels(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
    const __m128 half_b = _mm_mul_ps(_mm_set1_ps(0.5f), c.b);
    u[half] = to_int(_mm_add_ps(
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(-0.169f), c.r), _mm_set1_ps(128.0f)),
                   _mm_mul_ps(_mm_set1_ps(0.331f), c.g)),
        half_b));
    v[half] = to_int(_mm_sub_ps(
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.5f), c.r), _mm_set1_ps(128.0f)),
                   _mm_mul_ps(_mm_set1_ps(0.419f), c.g)),
        _mm_mul_ps(_mm_set1_ps(0.081f), c.b)));
  }
  // Eight U in 16-bit lanes, eight V likewise, then interleaved as U, V bytes.
  const __m128i u16 = _mm_packs_epi32(u[0], u[1]);
  const __m128i v16 = _mm_packs_epi32(v[0], v[1]);
  const __m128i uv16 = _mm_or_si128(u16, _mm_slli_epi16(v16, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs), uv16);
}
#endif

// Block rows [first, end): their two luma rows each and their chroma row; the odd last luma row
// of an odd height goes with the last block row.
void convert_rows(const std::uint8_t* bgra, std::size_t w, std::size_t h, std::size_t first,
                  std::size_t end, std::uint8_t* out) {
  const std::size_t last_luma = end == h / 2 ? h : 2 * end;
  for (std::size_t row = 2 * first; row < last_luma; ++row) {
    const std::uint8_t* px = bgra + row * w * 4;
    std::uint8_t* y = out + row * w;
    std::size_t col = 0;
#if defined(__SSE2__)
    for (; col + 16 <= w; col += 16) luma16(px + col * 4, y + col);
#endif
    for (; col < w; ++col) y[col] = luma(px + col * 4);
  }
  std::uint8_t* uv = out + w * h;
  for (std::size_t block_row = first; block_row < end; ++block_row) {
    const std::uint8_t* px = bgra + block_row * 2 * w * 4;
    std::uint8_t* pairs = uv + block_row * w;
    std::size_t block = 0;
#if defined(__SSE2__)
    for (; block + 8 <= w / 2; block += 8) chroma8(px + block * 8, pairs + block * 2);
#endif
    for (; block < w / 2; ++block) chroma(px + block * 8, pairs + block * 2);
  }
}

}  // namespace

std::vector<std::uint8_t> bgra_to_nv12(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                       std::uint32_t height, unsigned bands) {
  const std::size_t w = width;
  const std::size_t h = height;
  std::vector<std::uint8_t> out(w * (h + h / 2), 0);
  const std::size_t block_rows = h / 2;
  const std::size_t n = std::clamp<std::size_t>(bands, 1, std::max<std::size_t>(block_rows, 1));
  {
    std::vector<NamedThread> helpers;
    for (std::size_t band = 1; band < n; ++band) {
      helpers.emplace_back("nv12-band", [&, band](std::stop_token) {
        convert_rows(bgra.data(), w, h, block_rows * band / n, block_rows * (band + 1) / n,
                     out.data());
      });
    }
    convert_rows(bgra.data(), w, h, 0, block_rows / n, out.data());
  }  // the helpers are joined here
  return out;
}

}  // namespace capture
