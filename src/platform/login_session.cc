#include "platform/login_session.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>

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
