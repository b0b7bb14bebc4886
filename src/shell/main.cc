// Process entry: every start-up step, in its fixed order, on the main thread.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/panic.h"
#include "platform/utf8.h"
#include "shell/context_thread.h"
#include "shell/hostlog.h"
#include "shell/machine_id.h"
#include "shell/secure_opt_in_cli.h"
#include "shell/orphaned_webviews.h"
#include "shell/startup_steps.h"
#include "shell/webview2_bootstrap.h"
#include "supervisor/client_station.h"

int main(int argc, char** argv) {
  mark_main_thread();
  install_terminate_handler();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(to_valid_utf8(argv[i]));

  // 1. Command-line mode: only as the first argument; it always exits.
  if (!args.empty() && args[0] == shell::kSecureOptInSwitch) shell::run_secure_opt_in_cli(args);

  // 2. Web-view runtime; nothing is logged yet.
  if (!shell::find_webview2_runtime()) shell::offer_webview2_install();

  // 3. Client station, asked once for the whole start-up.
  const bool client_station = supervisor::is_client_station();

  // 4. Browser environment, before any other thread or web view exists.
  const shell::BrowserEnvironment browser = shell::prepare_browser_environment(client_station);

  // 5. Logging.
  hostlog::init_host_log();

  // 6. Start lines.
  hostlog::log_process_integrity();
  hostlog::info(hostlog::kFrontendLog, "[gdm-spike] WEBVIEW2_ARGS = {}", browser.browser_arguments);
  if (client_station) {
    hostlog::info(hostlog::kFrontendLog,
                  "[PCL.B1] poste client : DevTools coupés pour toutes les fenêtres ; variables "
                  "retirées : {}",
                  hostlog::debug_list(browser.removed));
  }

  // 7. Application context, on its own thread with an 8 MiB stack.
  auto context = shell::build_context_on_thread();
  if (!context) {
    std::fputs(
        "tessaline-fieldassist: le contexte d'application généré a paniqué pendant sa création\n",
        stderr);
    return kPanicExitCode;
  }

  // 8. Browser processes of an earlier run.
  shell::kill_orphaned_webviews();

  // 9. Machine ID.
  std::string machine_id = shell::compute_machine_id();

  // 10 and 11. Shell assembly and the event loop, which never returns.
  shell::run_application(std::move(*context), std::move(machine_id), client_station);
}
