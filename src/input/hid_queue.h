// The one queue of input commands between the input commands (producers, any thread) and the
// "hid-injection" worker (the only consumer). It never holds more than 4096 commands: the oldest
// are dropped and counted, and a new absolute move replaces a queued one at the back.
//
// Thread: any. The lock is held only to push or pop, never while a command is injected; the
// release of every key holds it across its collection and pushes (lock order: the queue, then the
// injector state).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "input/hid_command.h"

namespace input {

inline constexpr std::size_t kHidQueueCapacity = 4096;

// What the queue's lock guards.
struct HidQueueContents {
  std::deque<HidCommand> commands;
  // Commands dropped because the queue was full since the program started; saturates.
  std::uint64_t dropped_total = 0;
  // Set while the worker handles a KeyDown, from taking it out until it next takes the lock.
  std::optional<std::uint16_t> key_in_flight;
};

// The push rule, called with the lock held: an absolute move replaces an absolute move at the
// back; otherwise the command is appended and the oldest commands beyond 4096 are dropped.
// Returns how many were dropped.
std::size_t push_hid_command(HidQueueContents& queue, HidCommand command);

// Adds `dropped` to the total, saturating; returns the new total.
std::uint64_t add_dropped(HidQueueContents& queue, std::size_t dropped);

class HidQueue {
 public:
  // Pushes one command, wakes the worker, and warns when older commands were dropped.
  void enqueue(HidCommand command);

  // Runs `f(HidQueueContents&)` under the lock, then wakes the worker.
  template <class F>
  void update(F&& f) {
    {
      std::lock_guard lock(mu_);
      f(contents_);
    }
    ready_.notify_one();
  }

  // The worker's side: clears the key in flight, waits for a command (nothing once `stop` is
  // requested), takes the oldest and marks a KeyDown's key as in flight. When the queue stays
  // empty for `idle`, `on_idle` runs once (without the lock) before the wait goes on.
  std::optional<HidCommand> take(std::stop_token stop, std::chrono::milliseconds idle = {},
                                 const std::function<void()>& on_idle = {});

  bool empty();
  // A copy of the contents, for tests and diagnostics.
  HidQueueContents snapshot();

 private:
  std::mutex mu_;
  std::condition_variable_any ready_;
  HidQueueContents contents_;
};

}  // namespace input
