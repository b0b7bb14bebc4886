#include "session/chat_commands.h"

#include "command/args.h"
#include "command/reply.h"
#include "framework/app_handle.h"
#include "session/chat_queues.h"
#include "session/chat_window.h"

namespace session {

void chat_relay_in(framework::Invocation inv) {
  command::Args args(inv);
  auto* queues = args.state<ChatQueues>("queues");
  if (!queues) return;
  auto from = args.required<std::string>("from");
  if (!from) return;
  auto text = args.required<std::string>("text");
  if (!text) return;
  queues->relay_in(std::move(*from), std::move(*text));
  command::reply(inv, nullptr);
}

void chat_drain_pending(framework::Invocation inv) {
  command::Args args(inv);
  auto* queues = args.state<ChatQueues>("queues");
  if (!queues) return;
  command::reply(inv, queues->drain_pending());
}

void chat_send(framework::Invocation inv) {
  command::Args args(inv);
  auto* queues = args.state<ChatQueues>("queues");
  if (!queues) return;
  auto text = args.required<std::string>("text");
  if (!text) return;
  queues->send(std::move(*text));
  command::reply(inv, nullptr);
}

void chat_drain_outbox(framework::Invocation inv) {
  command::Args args(inv);
  auto* queues = args.state<ChatQueues>("queues");
  if (!queues) return;
  command::reply(inv, queues->drain_outbox());
}

void open_chat_window(framework::Invocation inv) {
  command::reply(inv, bring_chat_window_forward(inv.app()));
}

void chat_keep_on_top(framework::Invocation inv) {
  command::Args args(inv);
  auto on_top = args.required<bool>("onTop");
  if (!on_top) return;
  command::reply(inv, keep_chat_window_on_top(inv.app(), *on_top));
}

void chat_set_title(framework::Invocation inv) {
  command::Args args(inv);
  auto title = args.required<std::string>("title");
  if (!title) return;
  command::reply(inv, set_chat_window_title(inv.app(), *title));
}

}  // namespace session
