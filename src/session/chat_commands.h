// The commands of the session chat: the host page relays technicians' messages in and drains the
// person's replies; the chat page drains the messages, sends replies and sets its window's title.
// Synchronous (main thread).
#pragma once

#include "framework/invocation.h"

namespace session {

void chat_relay_in(framework::Invocation inv);
void chat_drain_pending(framework::Invocation inv);
void chat_send(framework::Invocation inv);
void chat_drain_outbox(framework::Invocation inv);
void open_chat_window(framework::Invocation inv);
void chat_set_title(framework::Invocation inv);
void chat_keep_on_top(framework::Invocation inv);

}  // namespace session
