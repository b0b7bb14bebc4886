// The page's early start of the processor-temperature refresh, so that the live statistics find a
// value when they first ask.
//
// Thread: the command thread (the refresh runs on a thread of its own).
#pragma once

#include "framework/invocation.h"

namespace supervisor {

// No argument: starts a refresh so that the cache holds a value when the statistics first ask;
// replies null at once.
void warm_cpu_temp(framework::Invocation inv);

}  // namespace supervisor
