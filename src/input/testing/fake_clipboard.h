// An in-memory clipboard for tests of the worker, the jobs and the commands: what the current
// owner offers, a sequence counted on every ownership, and an owner that can be made to hang.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input/clipboard_worker.h"

namespace input {

// A one-way latch.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct FakeClipboard {
  std::mutex mu;
  ClipOffer offer;
  std::uint32_t seq = 0;
  // While set, every read announces itself on `stuck` and waits for `release`.
  bool hang = false;
  Gate stuck;
  Gate release;
  std::vector<std::string> reads;
};

class FakeClipboardBackend final : public ClipboardBackend {
 public:
  explicit FakeClipboardBackend(std::shared_ptr<FakeClipboard> clip) : clip_(std::move(clip)) {}

  int event_fd() override { return -1; }
  void serve() override {}
  Result<std::vector<std::string>> targets(const AbandonFlag&) override {
    std::lock_guard lock(clip_->mu);
    std::vector<std::string> names;
    for (const ClipTarget& t : clip_->offer) names.push_back(t.name);
    return names;
  }
  Result<std::optional<std::string>> read(const std::string& target, const AbandonFlag&) override {
    bool hang = false;
    {
      std::lock_guard lock(clip_->mu);
      clip_->reads.push_back(target);
      hang = clip_->hang;
    }
    if (hang) {
      clip_->stuck.open();
      clip_->release.wait();
    }
    std::lock_guard lock(clip_->mu);
    for (const ClipTarget& t : clip_->offer) {
      if (t.name == target) return std::optional<std::string>(t.bytes);
    }
    return std::optional<std::string>();
  }
  Result<void> own(ClipOffer offer) override {
    std::lock_guard lock(clip_->mu);
    clip_->offer = std::move(offer);
    ++clip_->seq;
    return {};
  }

 private:
  std::shared_ptr<FakeClipboard> clip_;
};

}  // namespace input
