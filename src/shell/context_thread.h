// Builds the application context on a thread of its own with an 8 MiB stack, and waits for it.
// Called once, on the main thread, during start-up.
#pragma once

#include <optional>

#include "config/app_context.h"

namespace shell {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Nothing when the builder panicked (its panic has been reported). Panics with "unable to create
// thread with 8MiB stack" when the thread cannot be started.
std::optional<config::AppContext> build_context_on_thread();

}  // namespace shell
