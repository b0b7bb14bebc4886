#include "shell/ui_health_commands.h"

#include "command/args.h"
#include "command/reply.h"
#include "platform/clock.h"
#include "shell/ui_freeze_diag.h"
#include "shell/ui_watchdog.h"
#include "shell/watchdog_clock.h"

namespace shell {

void ui_heartbeat(framework::Invocation inv) {
  command::Args args(inv);
  auto* slot = args.state<ui_watchdog::UiHealthSlot>();
  if (!slot) return;
  auto diag = args.free_json("diag");
  if (!diag) return;
  ui_watchdog::record_heartbeat(*slot->health, inv.window_label(), *diag,
                                watchdog_clock().uptime_ms());
  command::reply(inv, nullptr);
}

void host_signaling_state(framework::Invocation inv) {
  command::Args args(inv);
  auto* slot = args.state<ui_watchdog::UiHealthSlot>();
  if (!slot) return;
  auto connecte = args.required<bool>("connecte");
  if (!connecte) return;
  ui_watchdog::record_signaling_state(*slot->health, inv.window_label(), *connecte,
                                      watchdog_clock().uptime_ms());
  command::reply(inv, nullptr);
}

void ui_breadcrumb(framework::Invocation inv) {
  command::Args args(inv);
  auto crumb = args.required<std::string>("crumb");
  if (!crumb) return;
  ui_freeze_diag::record_breadcrumb(inv.window_label(), *crumb);
  command::reply(inv, nullptr);
}

}  // namespace shell
