// Test tones: a sine written as a WAV file to play, and the strength of a frequency in what came
// back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

// A 16-bit stereo WAV file of a `hz` sine with the same value on both channels.
void write_tone_wav(const std::filesystem::path& path, double hz, double seconds,
                    std::uint32_t rate = 48000, double amplitude = 0.5);

// The amplitude (1 = full scale) of the `hz` component of mono samples taken at `rate`.
double tone_amplitude(std::span<const float> samples, double hz, std::uint32_t rate);

// The frequency between `from` and `to`, in steps of `step`, with the largest amplitude.
double strongest_tone(std::span<const float> samples, std::uint32_t rate, double from, double to,
                      double step);
