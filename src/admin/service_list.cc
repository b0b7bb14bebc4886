#include "admin/service_list.h"

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <map>
#include <memory>

#include "admin/service_guards.h"
#include "admin/unit_names.h"
#include "command/reply.h"

namespace admin {
namespace {

constexpr std::string_view kSuffix = ".service";
constexpr std::string_view kTimeout = "Délai dépassé lors de la liste des services.";

using Bus = std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)>;
using Message = std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)>;

struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
};

Error failed(int r) {
  return Error{-r, fmt::format("Énumération des services échouée (code {}).", -r)};
}
Error parse_error(int r) {
  return Error{-r, fmt::format("Parse services : {}", os_error_text(-r))};
}

std::string status_word(std::string_view active_state) {
  if (active_state == "active" || active_state == "reloading") return "Running";
  if (active_state == "inactive" || active_state == "failed") return "Stopped";
  if (active_state == "activating") return "Start Pending";
  if (active_state == "deactivating") return "Stop Pending";
  return "Unknown";
}

std::string start_type_word(std::string_view file_state) {
  if (file_state == "enabled") return "Automatic";
  if (file_state == "disabled") return "Manual";
  if (file_state == "masked") return "Disabled";
  if (file_state.empty()) return "Unknown";
  return std::string(file_state);
}

// Calls a Manager method without arguments; the reply or the command's error.
Result<Message> call_manager(sd_bus* bus, const char* method, std::chrono::microseconds limit) {
  Message call(nullptr, &sd_bus_message_unref);
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.systemd1",
                                         "/org/freedesktop/systemd1",
                                         "org.freedesktop.systemd1.Manager", method);
  if (r < 0) return std::unexpected(failed(r));
  call.reset(raw);
  BusError error;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call(bus, call.get(), static_cast<std::uint64_t>(limit.count()), &error.error, &reply);
  if (r == -ETIMEDOUT || sd_bus_error_has_name(&error.error, SD_BUS_ERROR_NO_REPLY) ||
      sd_bus_error_has_name(&error.error, SD_BUS_ERROR_TIMEOUT)) {
    return fail(std::string(kTimeout));
  }
  if (r < 0) return std::unexpected(failed(r));
  return Message(reply, &sd_bus_message_unref);
}

// Reads an array of structures of `signature`, handing each row's texts to `row`.
template <class Row>
int read_rows(sd_bus_message* m, const char* signature, Row row) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, signature);
  if (r < 0) return r;
  while ((r = row(m)) > 0) {
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

std::vector<ServiceInfo> build_service_list(const std::vector<LoadedUnit>& loaded,
                                            const std::vector<UnitFile>& files,
                                            const std::map<std::string, std::string>& aliases,
                                            const std::vector<std::string>& session_units) {
  struct Seen {
    const LoadedUnit* unit = nullptr;
    std::string file_state;
  };
  std::map<std::string, Seen> by_name;  // name order
  for (const auto& f : files) {
    const std::string base = f.path.substr(f.path.rfind('/') + 1);
    if (!base.ends_with(kSuffix)) continue;
    by_name[base.substr(0, base.size() - kSuffix.size())].file_state = f.state;
  }
  for (const auto& u : loaded) {
    if (!u.name.ends_with(kSuffix)) continue;
    by_name[u.name.substr(0, u.name.size() - kSuffix.size())].unit = &u;
  }
  std::vector<ServiceInfo> out;
  out.reserve(by_name.size());
  for (const auto& [name, seen] : by_name) {
    ServiceInfo s;
    s.name = name;
    s.displayName = seen.unit && !seen.unit->description.empty() ? seen.unit->description : name;
    // A unit the manager has not loaded is not running.
    s.status = seen.unit ? status_word(seen.unit->active_state) : "Stopped";
    s.startType = start_type_word(seen.file_state);
    const auto alias = aliases.find(name);
    const std::string& real = alias != aliases.end() ? alias->second : name;
    const bool power_state = is_power_state_unit(name) || is_power_state_unit(real);
    const auto locked = [&](auto guard) {
      return guard(name, std::string_view()) || guard(real, std::string_view()) ||
             std::ranges::any_of(session_units, [&](const std::string& dm) {
               return guard(name, dm) || guard(real, dm);
             });
    };
    const auto protected_ = [](std::string_view n, std::string_view dm) {
      return is_protected_service(n, dm);
    };
    const auto restart_locked = [](std::string_view n, std::string_view dm) {
      return is_restart_locked(n, dm);
    };
    s.startLocked = s.stopLocked = power_state || locked(protected_);
    s.restartLocked = power_state || locked(restart_locked);
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<ServiceInfo>> list_services(std::chrono::microseconds time_limit) {
  sd_bus* raw_bus = nullptr;
  if (const int r = sd_bus_open_system(&raw_bus); r < 0) return std::unexpected(failed(r));
  Bus bus(raw_bus, &sd_bus_flush_close_unref);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + time_limit;
  auto files_reply = call_manager(bus.get(), "ListUnitFiles", time_limit);
  if (!files_reply) return std::unexpected(files_reply.error());
  std::vector<UnitFile> files;
  int r = read_rows(files_reply->get(), "(ss)", [&](sd_bus_message* m) {
    const char* path = nullptr;
    const char* state = nullptr;
    const int got = sd_bus_message_read(m, "(ss)", &path, &state);
    if (got > 0) files.push_back({path, state});
    return got;
  });
  if (r < 0) return std::unexpected(parse_error(r));

  // One limit for the whole listing: each call has what the ones before left.
  const auto time_left = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  };
  // The unit of each alias (systemd lists an alias's file with the state "alias").
  std::map<std::string, std::string> aliases;
  for (const auto& f : files) {
    const std::string base = f.path.substr(f.path.rfind('/') + 1);
    if (f.state != "alias" || !base.ends_with(kSuffix)) continue;
    if (time_left() <= std::chrono::microseconds::zero()) return fail(std::string(kTimeout));
    (void)sd_bus_set_method_call_timeout(bus.get(),
                                         static_cast<std::uint64_t>(time_left().count()));
    const std::string name = base.substr(0, base.size() - kSuffix.size());
    if (auto real = real_service_name(bus.get(), name)) aliases[name] = std::move(*real);
  }

  if (time_left() <= std::chrono::microseconds::zero()) return fail(std::string(kTimeout));
  (void)sd_bus_set_method_call_timeout(bus.get(), static_cast<std::uint64_t>(time_left().count()));
  // The display managers in use and what they need, as the actions guard them.
  std::vector<std::string> session_units;
  for (const auto& dm : {display_manager_unit(bus.get()), session_display_manager()}) {
    if (!dm || std::ranges::find(session_units, *dm) != session_units.end()) continue;
    session_units.push_back(*dm);
    for (auto& needed : units_reaching(bus.get(), *dm, deadline).needs) {
      session_units.push_back(std::move(needed));
    }
  }

  const auto left = time_left();
  if (left <= std::chrono::microseconds::zero()) return fail(std::string(kTimeout));
  auto units_reply = call_manager(bus.get(), "ListUnits", left);
  if (!units_reply) return std::unexpected(units_reply.error());
  std::vector<LoadedUnit> loaded;
  r = read_rows(units_reply->get(), "(ssssssouso)", [&](sd_bus_message* m) {
    const char *name = nullptr, *description = nullptr, *load = nullptr, *active = nullptr,
               *sub = nullptr, *followed = nullptr, *path = nullptr, *job_type = nullptr,
               *job_path = nullptr;
    std::uint32_t job_id = 0;
    const int got = sd_bus_message_read(m, "(ssssssouso)", &name, &description, &load, &active,
                                        &sub, &followed, &path, &job_id, &job_type, &job_path);
    if (got > 0) loaded.push_back({name, description, active});
    return got;
  });
  if (r < 0) return std::unexpected(parse_error(r));

  auto services = build_service_list(loaded, files, aliases, session_units);
  if (services.empty()) return std::unexpected(failed(-1));
  return services;
}

jsonio::Json service_list_json(const std::vector<ServiceInfo>& services) {
  jsonio::Json out = jsonio::Json::array();
  for (const auto& s : services) {
    jsonio::Json row = {{"name", s.name},
                        {"displayName", s.displayName},
                        {"status", s.status},
                        {"startType", s.startType}};
    if (s.startLocked) row["startLocked"] = true;
    if (s.stopLocked) row["stopLocked"] = true;
    if (s.restartLocked) row["restartLocked"] = true;
    out.push_back(std::move(row));
  }
  return out;
}

void pm_list_services(framework::Invocation inv) {
  auto services = list_services();
  if (!services) return command::reply_error(inv, services.error().text);
  command::reply_json(inv, service_list_json(*services));
}

}  // namespace admin
