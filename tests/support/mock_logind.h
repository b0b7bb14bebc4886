// logind on a private bus: a dbus-daemon of the test's own with python3-dbusmock's logind
// template on it, holding one session. While it lives, DBUS_SYSTEM_BUS_ADDRESS points at that
// bus and, when sd-login finds no session for this process, XDG_SESSION_ID names the mock's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/private_system_bus.h"

class MockLogind {
 public:
  // Throws when the bus or the mock does not come up.
  MockLogind();
  ~MockLogind();

  const std::string& session_id() const { return session_id_; }
  // dbusmock's record of the methods called on the session object, as gdbus prints it.
  std::string session_calls() const;
  // Calls a method of the mock's session object ("Lock", "Unlock", "SetLockedHint" with "true").
  void call_session(const std::string& method, std::vector<std::string> args = {}) const;
  // Sets the session's Leader property.
  void set_session_leader(unsigned pid) const;

 private:
  PrivateSystemBus bus_;
  std::string session_id_;
};
