#include "platform/login_session.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <memory>

bool own_session_is_active_console() {
  if (sd_booted() <= 0) return true;
  char* raw = nullptr;
  if (sd_pid_get_session(0, &raw) < 0 || raw == nullptr) return true;
  std::unique_ptr<char, decltype(&std::free)> session(raw, &std::free);
  return sd_session_is_active(session.get()) != 0;
}
