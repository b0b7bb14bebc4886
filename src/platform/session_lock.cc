#include "platform/session_lock.h"

#include <atomic>

namespace {
std::atomic<bool> g_session_locked{false};
}  // namespace

bool session_locked() {
  return g_session_locked.load(std::memory_order_acquire);
}

void set_session_locked(bool locked) {
  g_session_locked.store(locked, std::memory_order_release);
}
