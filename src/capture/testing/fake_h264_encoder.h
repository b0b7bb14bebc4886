// An H.264 encoder in memory: each fed frame releases a few bytes that name it (0xFE for an IDR,
// 0xFD otherwise, then the frame's index), or nothing when told to hold frames back, which the
// drain then releases. Failures can be scripted for the next open or for feeds. Records every
// open and feed, and how many encoders are alive.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/h264_encoder.h"

namespace capture {

struct FakeH264Script {
  std::optional<std::string> open_error;  // the next open fails with this text
  std::optional<std::string> feed_error;  // every feed fails with this text
  bool hold_frames = false;               // feeds release nothing until the drain
  std::function<void()> on_feed;          // runs inside every feed (to move a fake clock)
  std::vector<H264Settings> opened;
  struct Feed {
    std::size_t size;
    std::uint64_t time_100ns;
    bool idr;
  };
  std::vector<Feed> feeds;
  int drains = 0;
  int alive = 0;  // encoders opened and not yet destroyed
};

class FakeH264Encoder final : public H264Encoder {
 public:
  explicit FakeH264Encoder(FakeH264Script& script) : script_(script) { ++script_.alive; }
  ~FakeH264Encoder() override { --script_.alive; }

  Result<void> feed(std::span<const std::uint8_t> nv12, std::uint64_t time_100ns,
                    bool idr) override {
    if (script_.feed_error) return fail(*script_.feed_error);
    if (script_.on_feed) script_.on_feed();
    script_.feeds.push_back({nv12.size(), time_100ns, idr});
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(idr ? 0xFE : 0xFD),
                                  static_cast<std::uint8_t>(script_.feeds.size())};
    auto& to = script_.hold_frames ? held_ : pending_;
    to.insert(to.end(), std::begin(bytes), std::end(bytes));
    return {};
  }
  Result<void> collect(std::vector<std::uint8_t>& out) override {
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return {};
  }
  void drain(std::vector<std::uint8_t>& out) override {
    ++script_.drains;
    out.insert(out.end(), held_.begin(), held_.end());
    held_.clear();
  }

 private:
  FakeH264Script& script_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> held_;
};

inline H264EncoderFactory fake_h264_factory(FakeH264Script& script) {
  return [&script](const H264Settings& s) -> Result<std::unique_ptr<H264Encoder>> {
    if (script.open_error) return fail(*std::exchange(script.open_error, std::nullopt));
    script.opened.push_back(s);
    return std::unique_ptr<H264Encoder>(std::make_unique<FakeH264Encoder>(script));
  };
}

}  // namespace capture
