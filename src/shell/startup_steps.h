// Start-up steps whose modules are not built yet. Each moves to its own module when that module
// is built; until then these do only what is written below and nothing pretends to do more.
#pragma once

#include <string>
#include <vector>

#include "config/app_context.h"

namespace shell {

// Assembles the shell and runs the event loop. Until the web-view framework is built it says so
// on standard error and ends the process with 1.
[[noreturn]] void run_application(config::AppContext context, std::string machine_id,
                                  bool client_station);

}  // namespace shell
