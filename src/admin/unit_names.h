// The real name of a service unit: systemd loads a unit under each of its aliases ("syslog" is
// rsyslog.service, "display-manager" the display manager in use), so a guard that looks at the
// name a technician typed must look at the unit's own name instead, and at what the unit does
// rather than what it is called. Asked of the service manager over the system bus (LoadUnit, then
// the unit's properties), which any user may do.
//
// Thread: any; blocks its caller for at most the time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/service_guards.h"
#include "platform/process_table.h"

typedef struct sd_bus sd_bus;

namespace admin {

inline constexpr std::chrono::microseconds kUnitNameLimit{5'000'000};

// The unit's own name without its ".service" suffix ("rsyslog" for "syslog"), the name itself
// when it is no alias; nothing when the manager cannot be asked or does not answer in time.
// `name` passed `is_valid_service_name`. Over a connection of the caller's (with its own time
// limit for calls).
std::optional<std::string> real_service_name(sd_bus* bus, std::string_view name);

// What the guards look at for a service a technician names: its own unit and what the manager
// says it does, the unit that display-manager.service stands for on this machine (lightdm, lxdm,
// xdm ...), the display manager of our own session (see `session_display_manager`), and the
// units that either display manager needs, and the units whose start stops either of them or what
// they need by a conflict. Each of the manager's answers is nothing (or empty)
// when the manager cannot be asked or does not answer in time (one connection and one limit for
// all).
struct GuardedUnit {
  std::optional<std::string> real;
  std::optional<UnitFacts> facts;
  std::optional<std::string> display_manager;
  std::optional<std::string> session_display_manager;
  std::vector<std::string> display_manager_needs;
  std::vector<std::string> display_manager_conflicts;
};
GuardedUnit guarded_unit(std::string_view name, std::chrono::microseconds limit = kUnitNameLimit);

// The display manager that runs our login session, whatever display-manager.service names: the
// system service that started the session's leader (its session worker). Nothing without a
// session or a leader, or when the leader's parent is no system service (init, for a console
// login).
std::optional<std::string> session_display_manager(const std::filesystem::path& proc = kProcRoot);

// The display manager's unit over a connection of the caller's.
std::optional<std::string> display_manager_unit(sd_bus* bus);

// What the manager says of the service `name` (".service" added when missing), over a
// connection of the caller's; nothing when it cannot be asked or does not answer in time.
std::optional<UnitFacts> unit_facts(sd_bus* bus, std::string_view name);

// What reaches `unit` (a service without its suffix), as service units without their suffix, in
// name order: in `needs` those whose stop or restart stops or restarts it through
// kStopPropagatingDependencies, directly or through other units; in `conflicting` those whose
// start stops it or one of the units met on the way, as kConflictDependencies of these list
// them. At most the first 64 units met are followed, each call ends by `deadline`. Empty when the
// manager cannot be asked.
struct UnitsReaching {
  std::vector<std::string> needs;
  std::vector<std::string> conflicting;
};
UnitsReaching units_reaching(sd_bus* bus, std::string_view unit,
                             std::chrono::steady_clock::time_point deadline);

}  // namespace admin
