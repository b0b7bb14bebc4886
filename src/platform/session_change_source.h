// Where the session-lock watcher learns of changes to our login session: the codes of the
// session-change notices, reported in order and only when the state really changed.
//
// Thread: one owner thread subscribes and runs the source; `run` calls back on that thread.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/result.h"

inline constexpr int kSessionConsoleConnect = 1;     // our session became the active one
inline constexpr int kSessionConsoleDisconnect = 2;  // another session took the seat
inline constexpr int kSessionLock = 7;
inline constexpr int kSessionUnlock = 8;

class SessionChangeSource {
 public:
  virtual ~SessionChangeSource() = default;

  // Subscribes to the session's notices. On failure the error text is the watcher's line for the
  // failed step; on success the line that says what it listens to.
  virtual Result<std::string> subscribe() = 0;

  // Reports each change to `on_change` until `stop` is requested (success) or the source fails
  // (its error text).
  virtual Result<void> run(const std::function<void(int code)>& on_change,
                           std::stop_token stop) = 0;
};

// The lock state as the notices tell it, turned into codes on a change of state only: logind
// announces one lock through the Lock signal and again through the LockedHint property.
class LockStateTracker {
 public:
  std::optional<int> locked(bool locked);
  std::optional<int> active(bool active);

 private:
  // Unlocked at start: a session already locked reads as unlocked until it is locked again.
  bool locked_ = false;
  std::optional<bool> active_;
};
