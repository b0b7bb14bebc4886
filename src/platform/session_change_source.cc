#include "platform/session_change_source.h"

std::optional<int> LockStateTracker::locked(bool locked) {
  if (locked == locked_) return std::nullopt;
  locked_ = locked;
  return locked ? kSessionLock : kSessionUnlock;
}

std::optional<int> LockStateTracker::active(bool active) {
  if (active_ == active) return std::nullopt;
  active_ = active;
  return active ? kSessionConsoleConnect : kSessionConsoleDisconnect;
}
