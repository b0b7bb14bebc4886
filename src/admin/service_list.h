// The technician's service list: the systemd service units with their state and start type, read
// from the service manager over the system bus (sd-bus, which honours DBUS_SYSTEM_BUS_ADDRESS),
// each marked with the controls the host will refuse.
//
// Thread: the command runs on the asynchronous runtime's blocking pool (its bus calls may
// wait up to 25 s).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace admin {

struct ServiceInfo {
  std::string name;  // the unit name without ".service"
  std::string displayName;
  std::string status;     // "Running", "Stopped", "Start Pending", "Stop Pending" or "Unknown"
  std::string startType;  // "Automatic", "Manual", "Disabled", or systemd's own state word
  bool startLocked = false;
  bool stopLocked = false;
  bool restartLocked = false;
  bool operator==(const ServiceInfo&) const = default;
};

// One row of the manager's ListUnits (loaded units).
struct LoadedUnit {
  std::string name;
  std::string description;
  std::string active_state;
};
// One row of the manager's ListUnitFiles.
struct UnitFile {
  std::string path;
  std::string state;  // "enabled", "disabled", "masked", "static", ...
};

// The service units of both lists, in name order, with their flags. `aliases` names the unit of
// each alias of the lists (both without ".service"): an alias is locked as its unit is.
// `session_units` are the display managers in use (the unit display-manager.service stands for,
// the one that started our session) and the units whose stop or restart reaches them, without
// ".service": each is locked as a display manager is, whatever it is called.
std::vector<ServiceInfo> build_service_list(const std::vector<LoadedUnit>& loaded,
                                            const std::vector<UnitFile>& files,
                                            const std::map<std::string, std::string>& aliases = {},
                                            const std::vector<std::string>& session_units = {});

inline constexpr std::chrono::seconds kServiceListTimeLimit{25};

// Both lists from the service manager, waiting at most `time_limit` in all.
Result<std::vector<ServiceInfo>> list_services(
    std::chrono::microseconds time_limit = kServiceListTimeLimit);

// The reply: keys in declaration order, each flag only when true.
jsonio::Json service_list_json(const std::vector<ServiceInfo>& services);

void pm_list_services(framework::Invocation inv);

}  // namespace admin
