#include "admin/unit_names.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <set>

#include "platform/login_session.h"

namespace admin {
namespace {

constexpr std::string_view kSuffix = ".service";
constexpr std::string_view kDisplayManagerAlias = "display-manager";
constexpr const char* kManagerName = "org.freedesktop.systemd1";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
// Enough for any display manager's dependencies; a bound on a manager that answers in a loop.
constexpr std::size_t kMaxUnitsFollowed = 64;

using Clock = std::chrono::steady_clock;
using Bus = std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)>;

struct Reply {
  sd_bus_message* message = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~Reply() {
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
  }
};

struct Strv {
  char** items = nullptr;
  ~Strv() {
    for (char** p = items; p != nullptr && *p != nullptr; ++p) std::free(*p);
    std::free(items);
  }
};

Bus open_bus(std::chrono::microseconds limit) {
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_system(&raw_bus) < 0) return Bus(nullptr, &sd_bus_flush_close_unref);
  Bus bus(raw_bus, &sd_bus_flush_close_unref);
  (void)sd_bus_set_method_call_timeout(bus.get(), static_cast<std::uint64_t>(limit.count()));
  return bus;
}

// The next calls end by `deadline`; false once it has passed.
bool limit_calls(sd_bus* bus, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left <= std::chrono::microseconds::zero()) return false;
  (void)sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(left.count()));
  return true;
}

std::string with_suffix(std::string_view name) {
  std::string unit(name);
  if (!unit.ends_with(kSuffix)) unit += kSuffix;
  return unit;
}

std::optional<std::string> without_suffix(std::string_view unit) {
  if (!unit.ends_with(kSuffix) || unit.size() == kSuffix.size()) return std::nullopt;
  unit.remove_suffix(kSuffix.size());
  return std::string(unit);
}

// The unit's object, loading the unit if the manager has not yet.
std::optional<std::string> load_unit(sd_bus* bus, const std::string& unit) {
  Reply loaded;
  if (sd_bus_call_method(bus, kManagerName, "/org/freedesktop/systemd1",
                         "org.freedesktop.systemd1.Manager", "LoadUnit", &loaded.error,
                         &loaded.message, "s", unit.c_str()) < 0) {
    return std::nullopt;
  }
  const char* path = nullptr;
  if (sd_bus_message_read(loaded.message, "o", &path) < 0 || path == nullptr) return std::nullopt;
  return std::string(path);
}

bool is_one_of(std::string_view key, const auto& table) {
  return std::ranges::find(table, key) != table.end();
}

// One property of GetAll's answer, the message standing at its value: kept when it is one the
// facts hold and has their type, skipped otherwise.
int read_fact(sd_bus_message* m, std::string_view key, UnitFacts& facts) {
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  if (r < 0) return r;
  const std::string_view signature = contents != nullptr ? contents : "";
  const bool text = key == "Id" || is_one_of(key, kEmergencyActionProperties);
  const bool list = is_one_of(key, kStartingDependencies) ||
                    is_one_of(key, kStopPropagatingDependencies) ||
                    is_one_of(key, kConflictDependencies) || key == kPropagatesStopTo;
  if (text && signature == "s") {
    const char* value = nullptr;
    r = sd_bus_message_read(m, "v", "s", &value);
    if (r < 0) return r;
    if (key == "Id") {
      facts.id = value;
    } else {
      facts.actions[std::string(key)] = value;
    }
    return r;
  }
  if (list && signature == "as") {
    r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as");
    if (r < 0) return r;
    Strv units;
    r = sd_bus_message_read_strv(m, &units.items);
    if (r < 0) return r;
    auto& out = facts.dependencies[std::string(key)];
    for (char** p = units.items; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
    return sd_bus_message_exit_container(m);
  }
  return sd_bus_message_skip(m, "v");
}

std::optional<UnitFacts> read_facts(sd_bus* bus, const std::string& path) {
  Reply all;
  if (sd_bus_call_method(bus, kManagerName, path.c_str(), "org.freedesktop.DBus.Properties",
                         "GetAll", &all.error, &all.message, "s", kUnitInterface) < 0) {
    return std::nullopt;
  }
  sd_bus_message* m = all.message;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return std::nullopt;
  UnitFacts facts;
  int r = 0;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0 || read_fact(m, key, facts) < 0 ||
        sd_bus_message_exit_container(m) < 0) {
      return std::nullopt;
    }
  }
  if (r < 0 || facts.id.empty()) return std::nullopt;
  return facts;
}

std::optional<UnitFacts> facts_of_unit(sd_bus* bus, const std::string& unit) {
  const auto path = load_unit(bus, unit);
  if (!path) return std::nullopt;
  return read_facts(bus, *path);
}

}  // namespace

GuardedUnit guarded_unit(std::string_view name, std::chrono::microseconds limit) {
  // One limit for every question: each has what the ones before left.
  const auto deadline = Clock::now() + limit;
  GuardedUnit out;
  out.session_display_manager = session_display_manager();
  Bus bus = open_bus(limit);
  if (!bus) return out;
  out.facts = unit_facts(bus.get(), name);
  if (out.facts) out.real = without_suffix(out.facts->id);
  if (!limit_calls(bus.get(), deadline)) return out;
  out.display_manager = display_manager_unit(bus.get());
  std::set<std::string> managers;  // the two are most often one
  for (const auto& dm : {out.display_manager, out.session_display_manager}) {
    if (dm) managers.insert(*dm);
  }
  std::set<std::string> needs;
  std::set<std::string> conflicting;
  for (const auto& dm : managers) {
    auto reaching = units_reaching(bus.get(), dm, deadline);
    needs.insert(reaching.needs.begin(), reaching.needs.end());
    conflicting.insert(reaching.conflicting.begin(), reaching.conflicting.end());
  }
  out.display_manager_needs.assign(needs.begin(), needs.end());
  out.display_manager_conflicts.assign(conflicting.begin(), conflicting.end());
  return out;
}

std::optional<std::string> session_display_manager(const std::filesystem::path& proc) {
  const auto leader = own_session_leader();
  if (!leader) return std::nullopt;
  const auto parent = read_process_parent(static_cast<std::uint32_t>(*leader), proc);
  if (!parent) return std::nullopt;
  return read_process_system_service(*parent, proc);
}

std::optional<std::string> display_manager_unit(sd_bus* bus) {
  return real_service_name(bus, kDisplayManagerAlias);
}

std::optional<std::string> real_service_name(sd_bus* bus, std::string_view name) {
  const auto path = load_unit(bus, with_suffix(name));
  if (!path) return std::nullopt;
  Reply id;
  if (sd_bus_get_property(bus, kManagerName, path->c_str(), kUnitInterface, "Id", &id.error,
                          &id.message, "s") < 0) {
    return std::nullopt;
  }
  const char* text = nullptr;
  if (sd_bus_message_read(id.message, "s", &text) < 0 || text == nullptr) return std::nullopt;
  return without_suffix(text);
}

std::optional<UnitFacts> unit_facts(sd_bus* bus, std::string_view name) {
  return facts_of_unit(bus, with_suffix(name));
}

UnitsReaching units_reaching(sd_bus* bus, std::string_view unit, Clock::time_point deadline) {
  // Breadth first from the unit itself; a restart travels through targets and sockets as
  // through services, so every unit type is followed and only the services are kept. A conflict
  // of any unit met stops that unit, and the unit with it.
  const std::string start = with_suffix(unit);
  std::set<std::string> seen = {start};
  std::deque<std::string> next = {start};
  std::set<std::string> services;
  std::set<std::string> conflicting;
  while (!next.empty() && seen.size() <= kMaxUnitsFollowed) {
    if (!limit_calls(bus, deadline)) break;
    const auto facts = facts_of_unit(bus, next.front());
    next.pop_front();
    if (!facts) continue;
    for (const auto& property : kStopPropagatingDependencies) {
      const auto it = facts->dependencies.find(property);
      if (it == facts->dependencies.end()) continue;
      for (const auto& needed : it->second) {
        if (!seen.insert(needed).second) continue;
        next.push_back(needed);
        if (auto service = without_suffix(needed)) services.insert(std::move(*service));
      }
    }
    for (const auto& property : kConflictDependencies) {
      const auto it = facts->dependencies.find(property);
      if (it == facts->dependencies.end()) continue;
      for (const auto& other : it->second) {
        if (auto service = without_suffix(other)) conflicting.insert(std::move(*service));
      }
    }
  }
  return {{services.begin(), services.end()}, {conflicting.begin(), conflicting.end()}};
}

}  // namespace admin
