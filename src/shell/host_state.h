// The eight commands that read or write the host's own state (its managed states are in
// command/managed_states.h).
//
// Thread: the commands are synchronous (main thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/managed_states.h"
#include "framework/invocation.h"
#include "platform/json_codec.h"

namespace shell {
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
  static constexpr auto kFields =
      std::tuple{jsonio::field("client_id", &shell::MachineInfo::client_id),
                 jsonio::field("platform", &shell::MachineInfo::platform),
                 jsonio::field("os_version", &shell::MachineInfo::os_version)};
};
