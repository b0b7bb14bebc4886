#include "admin/unit_names.h"

#include <systemd/sd-bus.h>

#include <memory>

#include "platform/login_session.h"

namespace admin {
namespace {

constexpr std::string_view kSuffix = ".service";
constexpr std::string_view kDisplayManagerAlias = "display-manager";

using Bus = std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)>;

struct Reply {
  sd_bus_message* message = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~Reply() {
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
  }
};

Bus open_bus(std::chrono::microseconds limit) {
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_system(&raw_bus) < 0) return Bus(nullptr, &sd_bus_flush_close_unref);
  Bus bus(raw_bus, &sd_bus_flush_close_unref);
  (void)sd_bus_set_method_call_timeout(bus.get(), static_cast<std::uint64_t>(limit.count()));
  return bus;
}

}  // namespace

std::optional<std::string> real_service_name(std::string_view name,
                                             std::chrono::microseconds limit) {
  Bus bus = open_bus(limit);
  if (!bus) return std::nullopt;
  return real_service_name(bus.get(), name);
}

GuardedUnitNames guarded_unit_names(std::string_view name, std::chrono::microseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  GuardedUnitNames out;
  out.session_display_manager = session_display_manager();
  Bus bus = open_bus(limit);
  if (!bus) return out;
  out.real = real_service_name(bus.get(), name);
  // One limit for both questions: the second has what the first left.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left <= std::chrono::microseconds::zero()) return out;
  (void)sd_bus_set_method_call_timeout(bus.get(), static_cast<std::uint64_t>(left.count()));
  out.display_manager = display_manager_unit(bus.get());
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
  std::string unit(name);
  if (!unit.ends_with(kSuffix)) unit += kSuffix;
  Reply loaded;
  if (sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                         "org.freedesktop.systemd1.Manager", "LoadUnit", &loaded.error,
                         &loaded.message, "s", unit.c_str()) < 0) {
    return std::nullopt;
  }
  const char* path = nullptr;
  if (sd_bus_message_read(loaded.message, "o", &path) < 0) return std::nullopt;
  Reply id;
  if (sd_bus_get_property(bus, "org.freedesktop.systemd1", path,
                          "org.freedesktop.systemd1.Unit", "Id", &id.error, &id.message,
                          "s") < 0) {
    return std::nullopt;
  }
  const char* text = nullptr;
  if (sd_bus_message_read(id.message, "s", &text) < 0 || text == nullptr) return std::nullopt;
  std::string real(text);
  if (!real.ends_with(kSuffix)) return std::nullopt;
  real.resize(real.size() - kSuffix.size());
  if (real.empty()) return std::nullopt;
  return real;
}

}  // namespace admin
