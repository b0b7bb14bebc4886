// The body of the "hid-injection" thread: takes the queued commands in order and, for each,
// tests the access grant again, asks the router where the event goes, injects it locally,
// audits it, reports slow injections and, while the cursor probe is armed, checks that absolute
// moves are honoured. Nothing it finds reaches the page: the commands answered when they queued.
//
// Thread: "hid-injection" (run); tests call handle() directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "input/cursor_probe.h"
#include "input/desktop_class.h"
#include "input/hid_audit.h"
#include "input/hid_queue.h"
#include "input/injector_state.h"
#include "input/local_injector.h"
#include "input/secure_input_router.h"
#include "platform/clock.h"

namespace input {

inline constexpr std::string_view kRedactedAudit = "secure-desktop [redacted]";
inline constexpr std::uint64_t kSlowInjectionMs = 2000;
// How long the queue stays empty before the backend puts back what typing changed.
inline constexpr std::chrono::milliseconds kSettleAfter{1000};

// What the worker works with; it keeps the references.
struct HidWorkerServices {
  LocalInjector& injector;
  InjectorState& state;
  SecureInputRouter& router;
  DesktopProbe& desktop;
  HidAudit& audit;
  CursorProbe& probe;
  Clock& clock;  // its uptime is the monotonic clock
  std::function<bool()> access_allowed;
};

class HidWorker {
 public:
  HidWorker(HidQueue& queue, HidWorkerServices services) : queue_(queue), s_(std::move(services)) {}

  // Handles commands until `stop` is requested.
  void run(std::stop_token stop);
  void handle(const HidCommand& command);

 private:
  void handle_mouse(const MouseEvent& event);
  void handle_key(const KeyboardEvent& event);
  void handle_text(const std::string& text);
  void handle_release_key(std::uint16_t key_code);

  bool jit_still_allows(std::string_view label);
  void audit_hid_text(AuditKind kind, std::string text);
  void audit_secure_route_result(const RouteOutcome& outcome, AuditKind kind, bool auditable);
  void diagnose_slow_injection(std::string_view label, std::uint64_t start_ms);

  HidQueue& queue_;
  HidWorkerServices s_;
  CursorProbeCheck probe_check_;
};

}  // namespace input
