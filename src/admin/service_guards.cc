#include "admin/service_guards.h"

#include <algorithm>

namespace admin {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool in_table(std::string_view name, auto const& table) {
  return std::any_of(table.begin(), table.end(), [name](std::string_view entry) {
    return equal_ignoring_ascii_case(name, entry);
  });
}

// systemctl takes "ssh" and "ssh.service" alike.
std::string_view without_unit_suffix(std::string_view name) {
  constexpr std::string_view kUnitSuffix = ".service";
  if (name.size() > kUnitSuffix.size() &&
      equal_ignoring_ascii_case(name.substr(name.size() - kUnitSuffix.size()), kUnitSuffix)) {
    name.remove_suffix(kUnitSuffix.size());
  }
  return name;
}

}  // namespace

bool is_valid_service_name(std::string_view name) {
  if (name.empty() || name.size() > 80) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

bool is_own_service(std::string_view name) {
  constexpr std::string_view kOwnPrefix = "tessalinepro";
  return name.size() >= kOwnPrefix.size() &&
         equal_ignoring_ascii_case(name.substr(0, kOwnPrefix.size()), kOwnPrefix);
}

bool is_protected_service(std::string_view name) {
  if (is_own_service(name) || in_table(name, kProtectedWindowsServices)) return true;
  return in_table(without_unit_suffix(name), kProtectedLinuxUnits);
}

bool is_power_state_unit(std::string_view name) {
  return in_table(without_unit_suffix(name), kPowerStateLinuxUnits);
}

bool is_machine_state_unit(std::string_view unit) {
  if (in_table(unit, kMachineEndTargets) || in_table(unit, kRescueAndSleepTargets)) return true;
  return without_unit_suffix(unit).size() != unit.size() && is_power_state_unit(unit);
}

bool ends_the_machine(const UnitFacts& unit) {
  const bool by_action = std::ranges::any_of(kEmergencyActionProperties, [&](std::string_view p) {
    const auto it = unit.actions.find(p);
    return it != unit.actions.end() && !it->second.empty() && it->second != "none";
  });
  if (by_action) return true;
  return std::ranges::any_of(kStartingDependencies, [&](std::string_view p) {
    const auto it = unit.dependencies.find(p);
    return it != unit.dependencies.end() &&
           std::ranges::any_of(
               it->second, [](const std::string& target) { return is_machine_state_unit(target); });
  });
}

bool is_restart_locked(std::string_view name) {
  return is_own_service(name) || in_table(without_unit_suffix(name), kSessionLinuxUnits);
}

namespace {

bool is_display_manager(std::string_view name, std::string_view display_manager) {
  return !display_manager.empty() &&
         equal_ignoring_ascii_case(without_unit_suffix(name), without_unit_suffix(display_manager));
}

}  // namespace

bool is_protected_service(std::string_view name, std::string_view display_manager) {
  return is_protected_service(name) || is_display_manager(name, display_manager);
}

bool is_restart_locked(std::string_view name, std::string_view display_manager) {
  return is_restart_locked(name) || is_display_manager(name, display_manager);
}

}  // namespace admin
