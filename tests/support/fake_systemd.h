// The service manager on a private bus: a dbus-daemon of the test's own with a python3-dbusmock
// object standing for org.freedesktop.systemd1, whose Manager methods the test defines. While it
// lives, DBUS_SYSTEM_BUS_ADDRESS points at that bus.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/private_system_bus.h"

class FakeSystemd {
 public:
  // Throws when the bus or the mock does not come up.
  FakeSystemd();
  ~FakeSystemd();

  // Adds a Manager method without arguments whose reply of `out_signature` is what the Python
  // `python_code` leaves in `ret` (dbusmock's method code).
  void add_manager_method(const std::string& name, const std::string& out_signature,
                          const std::string& python_code);

  // Adds LoadUnit, which loads any unit under its own name or under one of `aliases` (alias unit
  // name to the unit's own, both with their suffix), as systemd does: the path it answers is the
  // unit's own object, whose org.freedesktop.systemd1.Unit Id is the unit's own name.
  void load_units_with_aliases(const std::map<std::string, std::string>& aliases);

  // Gives the unit `unit` (its own name, with its suffix) the org.freedesktop.systemd1.Unit
  // properties of `properties`, a GVariant text of type a{sv} without its braces
  // ("'SuccessAction': <'poweroff'>, 'Requires': <['shutdown.target']>"); its Id is the name.
  // Call before the unit is first loaded.
  void add_unit(const std::string& unit, const std::string& properties);

 private:
  PrivateSystemBus bus_;
};
