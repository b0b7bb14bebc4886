#include "platform/logind_session_source.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/unique_fd.h"

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

std::string bus_error_text(const sd_bus_error& error, int r) {
  if (error.message != nullptr && error.name != nullptr) {
    return fmt::format("{} ({})", error.message, error.name);
  }
  return os_error_text(-r);
}

// Milliseconds until sd-bus's absolute CLOCK_MONOTONIC deadline, -1 for none.
int poll_timeout_ms(sd_bus* bus) {
  std::uint64_t deadline = 0;
  if (sd_bus_get_timeout(bus, &deadline) < 0 || deadline == UINT64_MAX) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                               static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  if (deadline <= now_us) return 0;
  const std::uint64_t ms = (deadline - now_us + 999) / 1000;
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

}  // namespace

std::optional<std::string> watched_login_session_id() {
  const char* from_env = std::getenv("XDG_SESSION_ID");
  if (from_env != nullptr && *from_env != '\0') return std::string(from_env);
  char* raw = nullptr;
  if (sd_pid_get_session(0, &raw) >= 0 && raw != nullptr) {
    std::string id(raw);
    std::free(raw);
    return id;
  }
  return std::nullopt;
}

struct LogindSessionSource::Bus {
  ~Bus() {
    for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
  }

  void report(std::optional<int> code) const {
    if (code && sink != nullptr) (*sink)(*code);
  }

  static int on_lock(sd_bus_message*, void* self, sd_bus_error*) {
    auto* b = static_cast<Bus*>(self);
    b->report(b->tracker.locked(true));
    return 0;
  }
  static int on_unlock(sd_bus_message*, void* self, sd_bus_error*) {
    auto* b = static_cast<Bus*>(self);
    b->report(b->tracker.locked(false));
    return 0;
  }
  // PropertiesChanged (s interface, a{sv} changed, as invalidated): LockedHint and Active.
  static int on_properties(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* b = static_cast<Bus*>(self);
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || interface == nullptr ||
        std::strcmp(interface, kSessionInterface) != 0) {
      return 0;
    }
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      if (sd_bus_message_read(m, "s", &name) < 0 || name == nullptr) return 0;
      const bool locked_hint = std::strcmp(name, "LockedHint") == 0;
      const bool active = std::strcmp(name, "Active") == 0;
      int value = 0;
      if ((locked_hint || active) && sd_bus_message_read(m, "v", "b", &value) >= 0) {
        b->report(locked_hint ? b->tracker.locked(value != 0) : b->tracker.active(value != 0));
      } else if (sd_bus_message_skip(m, "v") < 0) {
        return 0;
      }
      if (sd_bus_message_exit_container(m) < 0) return 0;
    }
    return 0;
  }

  sd_bus* bus = nullptr;
  std::vector<sd_bus_slot*> slots;
  LockStateTracker tracker;
  const std::function<void(int)>* sink = nullptr;
};

LogindSessionSource::LogindSessionSource(std::optional<std::string> session_id)
    : session_id_(std::move(session_id)) {}

LogindSessionSource::~LogindSessionSource() = default;

Result<std::string> LogindSessionSource::subscribe() {
  auto b = std::make_unique<Bus>();
  if (const int r = sd_bus_open_system(&b->bus); r < 0) {
    return fail(
        fmt::format("sd_bus_open_system a échoué: {} — watcher inactif", os_error_text(-r)));
  }
  if (!session_id_) return fail("aucune session logind pour ce processus — watcher inactif");

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(b->bus, kLogind, "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "GetSession", &error, &reply, "s",
                             session_id_->c_str());
  const char* path = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
  std::string session_path = (r >= 0 && path != nullptr) ? path : "";
  const std::string get_session_error = r < 0 ? bus_error_text(error, r) : "";
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (r < 0) {
    return fail(fmt::format("GetSession({}) a échoué: {} — watcher inactif", *session_id_,
                            get_session_error));
  }

  struct Match {
    const char* interface;
    const char* member;
    sd_bus_message_handler_t handler;
  };
  const Match matches[] = {
      {kSessionInterface, "Lock", &Bus::on_lock},
      {kSessionInterface, "Unlock", &Bus::on_unlock},
      {"org.freedesktop.DBus.Properties", "PropertiesChanged", &Bus::on_properties}};
  for (const Match& m : matches) {
    sd_bus_slot* slot = nullptr;
    r = sd_bus_match_signal(b->bus, &slot, kLogind, session_path.c_str(), m.interface, m.member,
                            m.handler, b.get());
    if (r < 0) {
      return fail(fmt::format("sd_bus_match_signal({}) a échoué: {} — watcher inactif", m.member,
                              os_error_text(-r)));
    }
    b->slots.push_back(slot);
  }
  bus_ = std::move(b);
  return fmt::format("logind OK (session {}, {}) — en écoute", *session_id_, session_path);
}

Result<void> LogindSessionSource::run(const std::function<void(int code)>& on_change,
                                      std::stop_token stop) {
  if (!bus_) return fail("source logind non abonnée");
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return std::unexpected(system_error("eventfd"));
  std::stop_callback wake_on_stop(stop, [&wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  });
  bus_->sink = &on_change;
  struct ClearSink {
    Bus* b;
    ~ClearSink() { b->sink = nullptr; }
  } clear{bus_.get()};

  while (!stop.stop_requested()) {
    const int r = sd_bus_process(bus_->bus, nullptr);
    if (r < 0) return fail(fmt::format("sd_bus_process a échoué: {}", os_error_text(-r)));
    if (r > 0) continue;
    pollfd fds[2] = {
        {sd_bus_get_fd(bus_->bus), static_cast<short>(sd_bus_get_events(bus_->bus)), 0},
        {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, poll_timeout_ms(bus_->bus)) < 0 && errno != EINTR) {
      return std::unexpected(system_error("poll"));
    }
  }
  return {};
}
