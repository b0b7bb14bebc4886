// The commands of the security-code display: the host page pushes its list and drains
// dismissals, the safety page pulls the list and dismisses codes, and the host page shows or
// hides the safety window. Synchronous (main thread).
#pragma once

#include "framework/invocation.h"

namespace session {

void safety_push(framework::Invocation inv);
void safety_pull(framework::Invocation inv);
void safety_dismiss(framework::Invocation inv);
void safety_drain_dismissed(framework::Invocation inv);
void open_safety_window(framework::Invocation inv);
void close_safety_window(framework::Invocation inv);

}  // namespace session
