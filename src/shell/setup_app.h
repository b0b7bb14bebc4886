// The setup hook: runs once on the main thread after the configured windows are built. It checks
// the windows (re-creating missing secondary ones), decides about a missing main window, starts
// the program's background threads, arms the UI watchdog and raises the main window.
#pragma once

#include "framework/app_handle.h"
#include "platform/result.h"

namespace shell {

Result<void> setup_app(framework::AppHandle& app);

// The process-wide application handle, filled once by the setup hook; the session-lock watcher
// reaches the pages through it. Null before.
const framework::AppHandle* global_app_handle();

// Logs the arming line, watches the main window's browser processes, starts "ui-watchdog".
void arm_ui_watchdog(const framework::AppHandle& app);

// Ends the process with `code` for a relaunch: asks the event loop to end (which ends the
// browser), and ends the process itself when the loop does not within 3 s.
void end_process_for_relaunch(const framework::AppHandle& app, int code);

}  // namespace shell
