// Mixes the sound of several playback streams, each recorded on its own, into one stream of
// interleaved 16-bit stereo frames. The sound server hands each stream's sound over in pieces of
// its own timing, so the mixer keeps a common time line: each input's frames take the places that
// follow its previous ones, and only the frames every input has reached are mixed out, so inputs
// that play together stay aligned. An input that falls further behind than kMaxSkew is taken for
// stalled and no longer holds the others back; the stretch it missed is silence.
//
// A new input joins at the end of the furthest input's sound at the previous mix. Values are
// summed and saturated to the 16-bit range.
//
// Thread: one at a time (the owner's lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace audio {

class InputMixer {
 public:
  static constexpr std::size_t kChannels = 2;
  // 100 ms at 48,000 Hz: ten of the server's fragments.
  static constexpr std::size_t kMaxSkew = 4800;

  // Frames of input `id` (interleaved stereo; a partial frame at the end is dropped).
  void push(std::uint32_t id, std::span<const std::int16_t> samples);
  void push_silence(std::uint32_t id, std::size_t frames);
  // The input has ended: what it already gave is still mixed, then it is forgotten.
  void remove(std::uint32_t id);
  // The frames ready since the previous call, mixed.
  std::vector<std::int16_t> mix();

  std::size_t inputs() const { return inputs_.size(); }

 private:
  struct Input {
    std::uint64_t start = 0;  // time-line frame of queue[0]
    std::vector<std::int16_t> queue;
    bool live = true;
    std::uint64_t end() const { return start + queue.size() / kChannels; }
  };

  Input& input(std::uint32_t id);

  std::map<std::uint32_t, Input> inputs_;
  std::uint64_t mixed_ = 0;    // frames mixed out so far
  std::uint64_t join_at_ = 0;  // where an input that appears now starts
};

}  // namespace audio
