// send_sas: asks the supervisor service to raise the secure attention sequence (Ctrl+Alt+Del) by
// setting its named event. The supervisor creates the event; this program only sets it.
//
// Thread: the commands' thread.
#pragma once

#include "framework/invocation.h"

namespace input {

void send_sas(framework::Invocation inv);

}  // namespace input
