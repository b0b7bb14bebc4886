// The four managed states of the shell, which the shell and several features read. They are
// registered at start-up, before the event loop, in the order AppState, GuestRevokeInfo,
// ActiveViewers, CloseConfirmPending, and live until the process ends.
//
// Thread: any. Each state's fields carry their own lock or are atomic, as below. The registry
// takes a state by value, so each can be moved; a move is only made while registering it, before
// any other thread can reach it, and never moves a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace command {

// The machine identifier computed at start-up (never changed) and the status text shown by
// get_status. The two locks are independent; nothing holds both.
struct AppState {
  explicit AppState(std::string id) : machine_id(std::move(id)) {}
  AppState(AppState&& other) noexcept
      : machine_id(std::move(other.machine_id)), status(std::move(other.status)) {}

  std::mutex machine_id_mutex;
  std::string machine_id;
  std::mutex status_mutex;
  std::string status = "offline";
};

// The API address and host token of the current guest session, for its revocation when the main
// window closes. Both texts are non-empty when present.
struct GuestRevoke {
  std::string api_url;
  std::string host_token;
};
struct GuestRevokeInfo {
  GuestRevokeInfo() = default;
  GuestRevokeInfo(GuestRevokeInfo&& other) noexcept : pair(std::move(other.pair)) {}

  std::mutex mutex;
  std::optional<GuestRevoke> pair;
};

// How many technicians the page reports as connected.
struct ActiveViewers {
  ActiveViewers() = default;
  ActiveViewers(ActiveViewers&& other) noexcept : count(other.count.load()) {}

  std::atomic<std::uint32_t> count{0};
};

struct CloseConfirmPending {
  CloseConfirmPending() = default;
  CloseConfirmPending(CloseConfirmPending&& other) noexcept : pending(other.pending) {}

  std::mutex mutex;
  bool pending = false;
};

}  // namespace command
