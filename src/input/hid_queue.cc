#include "input/hid_queue.h"

#include <limits>

#include "input/hid_log.h"

namespace input {
namespace {

bool is_absolute_move(const HidCommand& command) {
  const auto* mouse = std::get_if<MouseCommand>(&command);
  return mouse != nullptr && std::holds_alternative<MoveAbsolute>(mouse->event);
}

}  // namespace

std::size_t push_hid_command(HidQueueContents& queue, HidCommand command) {
  if (!queue.commands.empty() && is_absolute_move(command) &&
      is_absolute_move(queue.commands.back())) {
    queue.commands.back() = std::move(command);
    return 0;
  }
  queue.commands.push_back(std::move(command));
  std::size_t dropped = 0;
  while (queue.commands.size() > kHidQueueCapacity) {
    queue.commands.pop_front();
    ++dropped;
  }
  return dropped;
}

std::uint64_t add_dropped(HidQueueContents& queue, std::size_t dropped) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  queue.dropped_total = dropped > kMax - queue.dropped_total ? kMax : queue.dropped_total + dropped;
  return queue.dropped_total;
}

void HidQueue::enqueue(HidCommand command) {
  std::size_t dropped = 0;
  std::uint64_t total = 0;
  {
    std::lock_guard lock(mu_);
    dropped = push_hid_command(contents_, std::move(command));
    if (dropped > 0) total = add_dropped(contents_, dropped);
  }
  ready_.notify_one();
  if (dropped > 0) {
    hostlog::warn(kHidLog,
                  "file HID saturée ({}) : {} événement(s) les plus anciens abandonnés (cumul {})",
                  kHidQueueCapacity, dropped, total);
  }
}

std::optional<HidCommand> HidQueue::take(std::stop_token stop, std::chrono::milliseconds idle,
                                         const std::function<void()>& on_idle) {
  std::unique_lock lock(mu_);
  contents_.key_in_flight.reset();
  const auto ready = [this] { return !contents_.commands.empty(); };
  if (on_idle && !ready_.wait_for(lock, stop, idle, ready)) {
    if (stop.stop_requested()) return std::nullopt;
    lock.unlock();
    on_idle();
    lock.lock();
  }
  if (!ready_.wait(lock, stop, ready)) return std::nullopt;
  HidCommand command = std::move(contents_.commands.front());
  contents_.commands.pop_front();
  contents_.key_in_flight = key_down_code(command);
  return command;
}

bool HidQueue::empty() {
  std::lock_guard lock(mu_);
  return contents_.commands.empty();
}

HidQueueContents HidQueue::snapshot() {
  std::lock_guard lock(mu_);
  return contents_;
}

}  // namespace input
