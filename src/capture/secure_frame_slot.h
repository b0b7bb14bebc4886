// The latest frame of the secure desktop, as the supervisor streamed it. The reader thread is its
// only writer; the capture and the desktop-state probe read it. A frame is fresh for 0.5 s after
// it arrived: after that the capture goes back to the desktop even while the pipe stays open.
//
// Thread: any. The lock is held only to swap or copy the pointer to the pixels, which are never
// changed once stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/monotonic_clock.h"

namespace capture {

struct SecureFrame {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Where the reader puts what it reads.
class SecureFrameSink {
 public:
  virtual ~SecureFrameSink() = default;
  // Replaces the held frame.
  virtual void store(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                     Instant received) = 0;
  // No frame is held any more (the size and instant stay).
  virtual void clear() = 0;
};

inline constexpr std::chrono::nanoseconds kSecureFrameFreshFor = std::chrono::milliseconds(500);

class SecureFrameSlot final : public SecureFrameSink {
 public:
  void store(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
             Instant received) override;
  void clear() override;

  // The held frame when it arrived at most 0.5 s before `now`.
  std::optional<SecureFrame> fresh(Instant now) const;

 private:
  mutable std::mutex mu_;
  SecureFrame frame_;
  Instant received_{};
};

}  // namespace capture
