#include "support/tone.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

void write_tone_wav(const std::filesystem::path& path, double hz, double seconds,
                    std::uint32_t rate, double amplitude) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t data_bytes = frames * 4;
  std::string out = "RIFF";
  put_le(out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 2, 2);  // channels
  put_le(out, rate, 4);
  put_le(out, rate * 4, 4);
  put_le(out, 4, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, data_bytes, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(
        std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * i / rate)));
    put_le(out, static_cast<std::uint16_t>(v), 2);
    put_le(out, static_cast<std::uint16_t>(v), 2);
  }
  std::ofstream(path, std::ios::binary) << out;
}

double tone_amplitude(std::span<const float> samples, double hz, std::uint32_t rate) {
  if (samples.empty()) return 0;
  // Goertzel: the magnitude of one DFT bin, without the whole transform.
  const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

double strongest_tone(std::span<const float> samples, std::uint32_t rate, double from, double to,
                      double step) {
  double best = from, best_amplitude = -1;
  for (double f = from; f <= to; f += step) {
    const double a = tone_amplitude(samples, f, rate);
    if (a > best_amplitude) {
      best_amplitude = a;
      best = f;
    }
  }
  return best;
}
