// The real name of a service unit: systemd loads a unit under each of its aliases ("syslog" is
// rsyslog.service, "display-manager" the display manager in use), so a guard that looks at the
// name a technician typed must look at the unit's own name instead. Asked of the service manager
// over the system bus (LoadUnit, then the unit's Id), which any user may do.
//
// Thread: any; blocks its caller for at most the time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_table.h"

typedef struct sd_bus sd_bus;

namespace admin {

inline constexpr std::chrono::microseconds kUnitNameLimit{5'000'000};

// The unit's own name without its ".service" suffix ("rsyslog" for "syslog"), the name itself
// when it is no alias; nothing when the manager cannot be asked or does not answer in time.
// `name` passed `is_valid_service_name`.
std::optional<std::string> real_service_name(
    std::string_view name, std::chrono::microseconds limit = kUnitNameLimit);

// The same over a connection of the caller's (with its own time limit for calls).
std::optional<std::string> real_service_name(sd_bus* bus, std::string_view name);

// What the guards look at for a service a technician names: its own unit, the unit that
// display-manager.service stands for on this machine (lightdm, lxdm, xdm ...), each nothing when
// the manager cannot be asked or does not answer in time (one connection for both), and the
// display manager of our own session (see `session_display_manager`).
struct GuardedUnitNames {
  std::optional<std::string> real;
  std::optional<std::string> display_manager;
  std::optional<std::string> session_display_manager;
};
GuardedUnitNames guarded_unit_names(std::string_view name,
                                    std::chrono::microseconds limit = kUnitNameLimit);

// The display manager that runs our login session, whatever display-manager.service names: the
// system service that started the session's leader (its session worker). Nothing without a
// session or a leader, or when the leader's parent is no system service (init, for a console
// login).
std::optional<std::string> session_display_manager(const std::filesystem::path& proc = kProcRoot);

// The display manager's unit over a connection of the caller's.
std::optional<std::string> display_manager_unit(sd_bus* bus);

}  // namespace admin
