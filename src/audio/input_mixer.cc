#include "audio/input_mixer.h"

#include <algorithm>
#include <limits>

namespace audio {

InputMixer::Input& InputMixer::input(std::uint32_t id) {
  auto [it, added] = inputs_.try_emplace(id);
  if (added) it->second.start = std::max(join_at_, mixed_);
  return it->second;
}

void InputMixer::push(std::uint32_t id, std::span<const std::int16_t> samples) {
  auto& in = input(id);
  const std::size_t whole = samples.size() - samples.size() % kChannels;
  in.queue.insert(in.queue.end(), samples.begin(), samples.begin() + whole);
}

void InputMixer::push_silence(std::uint32_t id, std::size_t frames) {
  auto& in = input(id);
  in.queue.resize(in.queue.size() + frames * kChannels, 0);
}

void InputMixer::remove(std::uint32_t id) {
  const auto it = inputs_.find(id);
  if (it != inputs_.end()) it->second.live = false;
}

std::vector<std::int16_t> InputMixer::mix() {
  std::uint64_t furthest = mixed_;
  std::uint64_t ready = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [id, in] : inputs_) {
    furthest = std::max(furthest, in.end());
    if (in.live) ready = std::min(ready, in.end());
  }
  if (ready == std::numeric_limits<std::uint64_t>::max()) ready = furthest;  // no live input
  if (furthest > kMaxSkew) ready = std::max(ready, furthest - kMaxSkew);
  ready = std::max(ready, mixed_);

  const std::size_t frames = ready - mixed_;
  std::vector<std::int32_t> sum(frames * kChannels, 0);
  for (auto it = inputs_.begin(); it != inputs_.end();) {
    Input& in = it->second;
    // The input's frames inside [mixed_, ready): before mixed_ there are none (dropped at the
    // previous mix), and a late joiner starts after mixed_.
    const std::uint64_t from = std::max(in.start, mixed_);
    const std::uint64_t to = std::min(in.end(), ready);
    for (std::uint64_t f = from; f < to; ++f) {
      for (std::size_t c = 0; c < kChannels; ++c) {
        sum[(f - mixed_) * kChannels + c] += in.queue[(f - in.start) * kChannels + c];
      }
    }
    const std::uint64_t used = std::min(in.end(), ready) - std::min(in.start, ready);
    in.queue.erase(in.queue.begin(), in.queue.begin() + used * kChannels);
    in.start = std::max(in.start, ready);
    if (!in.live && in.queue.empty()) {
      it = inputs_.erase(it);
    } else {
      ++it;
    }
  }
  mixed_ = ready;
  join_at_ = furthest;

  std::vector<std::int16_t> out(sum.size());
  std::ranges::transform(sum, out.begin(), [](std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
  });
  return out;
}

}  // namespace audio
