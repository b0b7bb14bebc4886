// The four managed states of the shell and the eight commands that read or write the host's own
// state. The states are registered at start-up, before the event loop, in the order AppState,
// GuestRevokeInfo, ActiveViewers, CloseConfirmPending, and live until the process ends.
//
// Thread: the commands are synchronous (main thread). Each state's fields carry their own lock or
// are atomic, as below. The registry takes a state by value, so each can be moved; a move is only
// made while registering it, before any other thread can reach it, and never moves a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invocation.h"
#include "platform/json_codec.h"

namespace shell {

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

// The reply of get_machine_info.
struct MachineInfo {
  std::string client_id;
  std::string platform;
  std::string os_version;
};

// The system's name as /etc/os-release (else /usr/lib/os-release) gives it in PRETTY_NAME;
// "Linux" when neither names it.
std::string os_pretty_name(const std::filesystem::path& root = "/");
// PRETTY_NAME out of an os-release text, quotes and escapes removed.
std::optional<std::string> pretty_name_of(std::string_view os_release);

void get_machine_id(framework::Invocation inv);
void get_machine_info(framework::Invocation inv);
void get_status(framework::Invocation inv);
void start_service(framework::Invocation inv);
void stop_service(framework::Invocation inv);
void log_frontend(framework::Invocation inv);
void set_active_viewers(framework::Invocation inv);
void take_close_confirm_pending(framework::Invocation inv);

}  // namespace shell

template <>
struct jsonio::Struct<shell::MachineInfo> {
  static constexpr std::string_view kName = "MachineInfo";
  static constexpr auto kFields = std::tuple{
      jsonio::field("client_id", &shell::MachineInfo::client_id),
      jsonio::field("platform", &shell::MachineInfo::platform),
      jsonio::field("os_version", &shell::MachineInfo::os_version)};
};
