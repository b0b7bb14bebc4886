#include "session/safety_commands.h"

#include "command/args.h"
#include "command/reply.h"
#include "framework/app_handle.h"
#include "session/safety_lists.h"
#include "session/safety_window.h"

namespace session {

void safety_push(framework::Invocation inv) {
  command::Args args(inv);
  auto* lists = args.state<SafetyLists>("lists");
  if (!lists) return;
  auto payload = args.required<std::string>("payload");
  if (!payload) return;
  lists->push(std::move(*payload));
  command::reply(inv, nullptr);
}

void safety_pull(framework::Invocation inv) {
  command::Args args(inv);
  auto* lists = args.state<SafetyLists>("lists");
  if (!lists) return;
  command::reply(inv, lists->pull());
}

void safety_dismiss(framework::Invocation inv) {
  command::Args args(inv);
  auto* lists = args.state<SafetyLists>("lists");
  if (!lists) return;
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  lists->dismiss(std::move(*viewer_id));
  command::reply(inv, nullptr);
}

void safety_drain_dismissed(framework::Invocation inv) {
  command::Args args(inv);
  auto* lists = args.state<SafetyLists>("lists");
  if (!lists) return;
  command::reply(inv, lists->drain_dismissed());
}

void open_safety_window(framework::Invocation inv) {
  command::reply(inv, show_safety_window(inv.app()));
}

void close_safety_window(framework::Invocation inv) {
  hide_safety_window(inv.app());
  command::reply(inv, nullptr);
}

}  // namespace session
