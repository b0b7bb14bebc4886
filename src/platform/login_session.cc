#include "platform/login_session.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

SessionActivity own_session_activity() {
  if (sd_booted() <= 0) return SessionActivity::Active;
  char* raw = nullptr;
  if (sd_pid_get_session(0, &raw) < 0 || raw == nullptr) return SessionActivity::Active;
  std::unique_ptr<char, decltype(&std::free)> session(raw, &std::free);
  const int active = sd_session_is_active(session.get());
  if (active < 0) return SessionActivity::Unknown;
  return active > 0 ? SessionActivity::Active : SessionActivity::Inactive;
}

bool own_session_is_active_console() {
  return own_session_activity() != SessionActivity::Inactive;
}

namespace {

struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
};

// "<message> (<name>)" from the bus, or the system's text for `r`.
Error bus_failure(const sd_bus_error& error, int r) {
  if (error.message != nullptr && error.name != nullptr) {
    return Error{-r, std::string(error.message) + " (" + error.name + ")"};
  }
  return Error{-r, os_error_text(-r)};
}

}  // namespace

std::optional<std::string> own_login_session_id() {
  char* raw = nullptr;
  if (sd_pid_get_session(0, &raw) >= 0 && raw != nullptr) {
    std::unique_ptr<char, decltype(&std::free)> session(raw, &std::free);
    return std::string(session.get());
  }
  const char* from_env = std::getenv("XDG_SESSION_ID");
  if (from_env != nullptr && *from_env != '\0') return std::string(from_env);
  return std::nullopt;
}

Result<std::optional<std::string>> login_session_of_process(pid_t pid) {
  if (pid <= 0) return std::unexpected(Error{ESRCH, os_error_text(ESRCH)});
  char* raw = nullptr;
  const int r = sd_pid_get_session(pid, &raw);
  if (r == -ENODATA || r == -ENXIO) return std::optional<std::string>();
  if (r < 0 || raw == nullptr) return std::unexpected(Error{-r, os_error_text(-r)});
  std::unique_ptr<char, decltype(&std::free)> session(raw, &std::free);
  return std::optional<std::string>(session.get());
}

namespace {

using Bus = std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)>;

// A connection to the system bus and the object path of our logind session on it.
struct SessionObject {
  Bus bus{nullptr, &sd_bus_flush_close_unref};
  std::string path;
};

Result<SessionObject> own_session_object() {
  const std::optional<std::string> id = own_login_session_id();
  if (!id) return fail("aucune session logind pour ce processus");
  sd_bus* raw_bus = nullptr;
  if (const int r = sd_bus_open_system(&raw_bus); r < 0)
    return std::unexpected(Error{-r, os_error_text(-r)});
  SessionObject out;
  out.bus.reset(raw_bus);
  BusError error;
  sd_bus_message* raw_reply = nullptr;
  int r = sd_bus_call_method(out.bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "GetSession", &error.error,
                             &raw_reply, "s", id->c_str());
  if (r < 0) return std::unexpected(bus_failure(error.error, r));
  std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> reply(raw_reply,
                                                                         &sd_bus_message_unref);
  const char* path = nullptr;
  if (r = sd_bus_message_read(reply.get(), "o", &path); r < 0) {
    return std::unexpected(Error{-r, os_error_text(-r)});
  }
  out.path = path;
  return Result<SessionObject>(std::move(out));
}

}  // namespace

Result<void> lock_own_login_session() {
  auto session = own_session_object();
  if (!session) return std::unexpected(session.error());
  BusError error;
  const int r = sd_bus_call_method(session->bus.get(), "org.freedesktop.login1",
                                   session->path.c_str(), "org.freedesktop.login1.Session", "Lock",
                                   &error.error, nullptr, "");
  if (r < 0) return std::unexpected(bus_failure(error.error, r));
  return {};
}

std::optional<pid_t> own_session_leader() {
  auto session = own_session_object();
  if (!session) return std::nullopt;
  BusError error;
  std::uint32_t leader = 0;
  if (sd_bus_get_property_trivial(session->bus.get(), "org.freedesktop.login1",
                                  session->path.c_str(), "org.freedesktop.login1.Session",
                                  "Leader", &error.error, 'u', &leader) < 0 ||
      leader == 0) {
    return std::nullopt;
  }
  return static_cast<pid_t>(leader);
}
