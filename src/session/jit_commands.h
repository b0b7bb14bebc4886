// The commands of the access grant: the pages arm it with the window that lasts longest, clear
// it, and read its status. Synchronous (main thread).
#pragma once

#include "framework/invocation.h"

namespace session {

void jit_arm(framework::Invocation inv);
void jit_disarm(framework::Invocation inv);
void jit_status(framework::Invocation inv);

}  // namespace session
