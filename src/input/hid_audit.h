// Where the worker's audit texts go: the HID audit ring of the session recording, while its
// switch is on. Until the privileged requests plug the ring in, the switch is off and nothing is
// recorded.
//
// Thread: the "hid-injection" worker.
#pragma once

#include <string>

#include "input/hid_command.h"

namespace input {

class HidAudit {
 public:
  virtual ~HidAudit() = default;
  // The HID-audit switch.
  virtual bool switch_on() = 0;
  // Appends one text to the ring (dropped while the switch is off or no viewer is active).
  virtual void push(AuditKind kind, std::string text) = 0;
};

class HidAuditOff final : public HidAudit {
 public:
  bool switch_on() override { return false; }
  void push(AuditKind, std::string) override {}
};

}  // namespace input
