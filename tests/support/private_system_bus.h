// A dbus-daemon of the test's own standing for the system bus, with a python3-dbusmock service on
// it. While it lives, DBUS_SYSTEM_BUS_ADDRESS points at that bus.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scoped_env.h"

class PrivateSystemBus {
 public:
  // Starts the bus, then `python3 -m dbusmock <mock_args>`, and waits until `bus_name` is owned.
  // Throws when either does not come up.
  PrivateSystemBus(const std::vector<std::string>& mock_args, const std::string& bus_name);
  ~PrivateSystemBus();

  // Runs `gdbus <args>` against this bus; its standard output. Throws when gdbus fails.
  std::string gdbus(std::vector<std::string> args) const;
  ScopedEnv& env() { return env_; }

 private:
  std::unique_ptr<ChildProcess> bus_;
  std::string address_;
  ScopedEnv env_;
  // Declared last: the mock goes before its bus.
  std::unique_ptr<ChildProcess> mock_;
};
