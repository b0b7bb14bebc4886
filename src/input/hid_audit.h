// Where the worker's audit texts go: the HID audit ring of the session recording, while its
// switch is on.
//
// Thread: the "hid-injection" worker.
#pragma once

#include <string>

#include "command/audit_state.h"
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

// The process's ring, drained to the supervisor by the audit poller.
class HidAuditRing final : public HidAudit {
 public:
  bool switch_on() override { return audit::HID_AUDIT_ENABLED.load(); }
  void push(AuditKind kind, std::string text) override {
    audit::push_hid_audit_entry(static_cast<std::uint8_t>(kind), std::move(text));
  }
};

}  // namespace input
