// The technician's session token on a client station: held in memory only, with its expiry, for
// the session windows that ask for it on each use. Storing one locks the process down as a client
// station. Start-up manages the program's slot; the commands read it from their invocation.
//
// Thread: the command thread (storing a token locks DevTools in every window, a wait for the
// browser); the slot behind a lock of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "framework/invocation.h"

namespace supervisor {

class TechnicianSessionSlot {
 public:
  TechnicianSessionSlot() = default;
  // Only made while the slot is registered, before any other thread reaches it; the lock is not
  // moved.
  TechnicianSessionSlot(TechnicianSessionSlot&& other) noexcept : held_(std::move(other.held_)) {}

  void set(std::string token, std::uint64_t expires_at);
  // The token while `now_s` (Unix seconds) is before its expiry; at or after it the slot is
  // emptied and nothing comes back.
  std::optional<std::string> get(std::uint64_t now_s);
  void clear();

 private:
  struct Held {
    std::string token;
    std::uint64_t expires_at = 0;
  };
  std::mutex mutex_;
  std::optional<Held> held_;
};

// {token, expiresAt} → null: raises the client-station flag, locks DevTools, then stores.
void technician_session_set(framework::Invocation inv);
// {} → the token or null.
void technician_session_get(framework::Invocation inv);
// {} → null.
void technician_session_clear(framework::Invocation inv);

}  // namespace supervisor
