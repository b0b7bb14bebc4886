// Start-up steps whose modules are not built yet. Each moves to its own module when that module
// is built; until then these do only what is written below and nothing pretends to do more.
#pragma once

#include <string>
#include <vector>

#include "config/app_context.h"

namespace shell {

// The web-view runtime check; answers true until the runtime check is built.
bool find_webview2_runtime();
[[noreturn]] void offer_webview2_install();

// Whether this machine is an enrolled client station; false until enrolment is built.
bool is_client_station();

struct BrowserEnvironment {
  std::string browser_arguments;     // the value given to the browser
  std::vector<std::string> removed;  // environment variables removed on a client station
};
BrowserEnvironment prepare_browser_environment(bool client_station);

// Ends browser processes left by an earlier run; does nothing until the clean-up is built.
void kill_orphaned_webviews();

// The nine-digit machine ID; empty until the machine identifier is built.
std::string read_machine_id();

// Assembles the shell and runs the event loop. Until the web-view framework is built it says so
// on standard error and ends the process with 1.
[[noreturn]] void run_application(config::AppContext context, std::string machine_id,
                                  bool client_station);

}  // namespace shell
