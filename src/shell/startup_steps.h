// Start-up steps 10 and 11: the shell assembled on the framework's builder, then the event loop.
#pragma once

#include <string>
#include <vector>

#include "config/app_context.h"

namespace shell {

// Assembles the shell (single-instance guard, hooks, command handler) and runs the event loop;
// ends the process with the loop's exit code. Any failure to build the application panics.
[[noreturn]] void run_application(config::AppContext context, std::string machine_id,
                                  bool client_station);

}  // namespace shell
