#include "capture/secure_frame_slot.h"

#include <utility>

namespace capture {

void SecureFrameSlot::store(std::vector<std::uint8_t> pixels, std::uint32_t width,
                            std::uint32_t height, Instant received) {
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
  std::shared_ptr<const std::vector<std::uint8_t>> previous;
  {
    std::lock_guard lock(mu_);
    previous = std::exchange(frame_.pixels, std::move(shared));
    frame_.width = width;
    frame_.height = height;
    received_ = received;
  }
  // `previous` (8 MB for a full-HD frame) is freed here, outside the lock.
}

void SecureFrameSlot::clear() {
  std::shared_ptr<const std::vector<std::uint8_t>> previous;
  std::lock_guard lock(mu_);
  previous = std::move(frame_.pixels);  // freed after the lock is released
}

std::optional<SecureFrame> SecureFrameSlot::fresh(Instant now) const {
  std::lock_guard lock(mu_);
  if (!frame_.pixels || now - received_ > kSecureFrameFreshFor) return std::nullopt;
  return frame_;
}

}  // namespace capture
