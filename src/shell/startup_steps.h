// Start-up steps 10 and 11: the shell assembled on the framework's builder, then the event loop.
#pragma once

#include <string>
#include <vector>

#include "config/app_context.h"
#include "framework/app_handle.h"

namespace shell {

// Assembles the shell (single-instance guard, hooks, command handler) and runs the event loop;
// ends the process with the loop's exit code. Any failure to build the application panics.
[[noreturn]] void run_application(config::AppContext context, std::string machine_id,
                                  bool client_station);

// Services of other subsystems, called where the start-up and the UI watchdog need them.

// A sign-in account is stored in the token store of the per-user data folder.
bool auth_tokens_stored();
// A client-station identity is recorded in the machine data folder.
bool client_station_identity_stored();
// Sends the pending input-audit entries over the application's supervisor link
// (supervisor/hid_audit.h); nothing without one.
void flush_hid_audit(const framework::AppHandle& app);
// Threads of the setup hook's start sequence: the session-lock watcher "session-lock" on logind,
// which reaches the pages through `app`.
void start_session_lock_watcher(const framework::AppHandle& app);
// Sets the input-audit switch of the application's audit state from the recording policy, then
// starts the audit poll "hid-audit" over the application's supervisor link (none without one).
void start_hid_audit_poller(const framework::AppHandle& app);
// Starts the thread "secure-frames" that reads the supervisor's secure-desktop frames into the
// managed screen capture's slot (none without one).
void start_secure_frame_reader(const framework::AppHandle& app);
// Subscribes the capture opt-in handler to the main window's screen-capture requests.
void subscribe_screen_capture_starting(const framework::AppHandle& app);

}  // namespace shell
