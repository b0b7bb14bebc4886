#include "input/injector_state.h"

#include <algorithm>
#include <limits>

namespace input {
namespace {

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::vector<std::uint16_t> InjectorState::pressed_keys() {
  std::lock_guard lock(mu_);
  return pressed_;
}

void InjectorState::note_key_injected(const KeyboardEvent& event) {
  std::lock_guard lock(mu_);
  if (const auto* down = std::get_if<KeyDown>(&event)) {
    if (std::ranges::find(pressed_, down->key_code) == pressed_.end()) {
      pressed_.push_back(down->key_code);
    }
  } else if (const auto* up = std::get_if<KeyUp>(&event)) {
    std::erase(pressed_, up->key_code);
  }
}

PointerPosition InjectorState::note_pointer_injected(const MouseEvent& event) {
  std::lock_guard lock(mu_);
  if (const auto* to = std::get_if<MoveAbsolute>(&event)) {
    pointer_ = {to->x, to->y};
  } else if (const auto* by = std::get_if<Move>(&event)) {
    pointer_ = {saturating_add(pointer_.x, by->dx), saturating_add(pointer_.y, by->dy)};
  }
  return pointer_;
}

PointerPosition InjectorState::pointer_position() {
  std::lock_guard lock(mu_);
  return pointer_;
}

}  // namespace input
