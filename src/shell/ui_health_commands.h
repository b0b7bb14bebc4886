// The commands through which the main page reports that it is alive: `ui_heartbeat`,
// `host_signaling_state` and `ui_breadcrumb`. Asynchronous: they run as tasks of the
// asynchronous runtime.
#pragma once

#include "framework/invocation.h"

namespace shell {

void ui_heartbeat(framework::Invocation inv);
void host_signaling_state(framework::Invocation inv);
void ui_breadcrumb(framework::Invocation inv);

}  // namespace shell
