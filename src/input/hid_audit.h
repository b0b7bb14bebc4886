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

// The ring of the audit state start-up built, drained to the supervisor by the audit poller.
class HidAuditRing final : public HidAudit {
 public:
  explicit HidAuditRing(audit::AuditState state) : state_(std::move(state)) {}
  bool switch_on() override { return state_.hid_audit_enabled(); }
  void push(AuditKind kind, std::string text) override {
    state_.push_hid_entry(static_cast<std::uint8_t>(kind), std::move(text));
  }

 private:
  audit::AuditState state_;
};

}  // namespace input
