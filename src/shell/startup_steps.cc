#include "shell/startup_steps.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

bool find_webview2_runtime() { return true; }

void offer_webview2_install() { std::exit(1); }

bool is_client_station() { return false; }

BrowserEnvironment prepare_browser_environment(bool) { return {}; }

void kill_orphaned_webviews() {}

std::string read_machine_id() { return {}; }

void run_application(config::AppContext, std::string, bool) {
  std::fputs("tessaline-fieldassist: l'interface n'est pas disponible dans cette construction\n",
             stderr);
  std::exit(1);
}

}  // namespace shell
