// A scripted sound source for unit tests. Each opening records itself in `calls` and answers the
// scripted failure text or a FakeLoopbackStream whose script the test keeps: packets queued for
// the next drains (bytes, or holes of a length), a failure armed for one step, and whether the
// stream was started and released. A packet stays first until dropped (a peek after a failed drop
// gives it again). The stream checks its own contract: a packet is peeked only when one is
// pending and dropped only after a peek; a breach is recorded in `misuse`.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_backend.h"

namespace audio {

struct FakePacket {
  std::vector<std::byte> bytes;  // empty for a hole
  std::size_t hole_bytes = 0;
  std::size_t size() const { return bytes.empty() ? hole_bytes : bytes.size(); }
};

enum class FakeStep { Start, NextPacket, Peek, Drop };

class FakeLoopbackStream final : public LoopbackStream {
 public:
  struct Script {
    LoopbackFormat format;
    std::deque<FakePacket> packets;
    std::optional<FakeStep> fail_at;  // that step fails once with `failure`
    std::string failure = "Bad state (pulse error 15)";
    bool started = false;
    bool released = false;
    std::vector<std::string> misuse;
  };

  explicit FakeLoopbackStream(std::shared_ptr<Script> script) : s_(std::move(script)) {}
  ~FakeLoopbackStream() override { s_->released = true; }

  LoopbackFormat format() const override { return s_->format; }

  Result<void> start() override {
    if (failing(FakeStep::Start)) return fail(s_->failure);
    s_->started = true;
    return {};
  }

  Result<std::size_t> next_packet_bytes() override {
    if (failing(FakeStep::NextPacket)) return fail(s_->failure);
    return s_->packets.empty() ? 0 : s_->packets.front().size();
  }

  Result<LoopbackPacket> peek() override {
    if (failing(FakeStep::Peek)) return fail(s_->failure);
    if (s_->packets.empty()) {
      s_->misuse.push_back("peek without a pending packet");
      return LoopbackPacket{};
    }
    peeked_ = true;
    const FakePacket& p = s_->packets.front();
    return LoopbackPacket{p.bytes, p.size()};
  }

  Result<void> drop() override {
    if (failing(FakeStep::Drop)) return fail(s_->failure);
    if (!peeked_) {
      s_->misuse.push_back("drop without a peek");
      return {};
    }
    peeked_ = false;
    s_->packets.pop_front();
    return {};
  }

 private:
  bool failing(FakeStep step) {
    if (s_->fail_at != step) return false;
    s_->fail_at.reset();
    return true;
  }

  std::shared_ptr<Script> s_;
  bool peeked_ = false;
};

class FakeAudioBackend final : public AudioBackend {
 public:
  struct Opening {
    std::optional<std::string> failure;
    LoopbackFormat format;
    std::optional<std::string> start_failure;  // the stream opens, and its start fails so
  };

  Opening process{std::nullopt, {48000, 2, 4}, std::nullopt};
  Opening endpoint{std::nullopt, {44100, 2, 8}, std::nullopt};
  std::vector<std::string> calls;  // "process-loopback <pid>" or "endpoint"
  std::vector<std::shared_ptr<FakeLoopbackStream::Script>> streams;  // every stream handed out
  std::function<void()> while_opening;  // run inside each opening, as something that comes meanwhile

  Result<std::unique_ptr<LoopbackStream>> activate_process_loopback(
      std::uint32_t excluded_pid) override {
    calls.push_back("process-loopback " + std::to_string(excluded_pid));
    return open(process);
  }
  Result<std::unique_ptr<LoopbackStream>> init_endpoint_loopback() override {
    calls.push_back("endpoint");
    return open(endpoint);
  }

 private:
  Result<std::unique_ptr<LoopbackStream>> open(const Opening& o) {
    if (while_opening) while_opening();
    if (o.failure) return fail(*o.failure);
    auto script = std::make_shared<FakeLoopbackStream::Script>();
    script->format = o.format;
    if (o.start_failure) {
      script->fail_at = FakeStep::Start;
      script->failure = *o.start_failure;
    }
    streams.push_back(script);
    return std::make_unique<FakeLoopbackStream>(script);
  }
};

}  // namespace audio
