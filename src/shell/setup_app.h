// The setup hook: runs once on the main thread after the configured windows are built. It checks
// the windows (re-creating missing secondary ones), decides about a missing main window, starts
// the program's background threads, arms the UI watchdog and raises the main window (unless the
// first load of its page has done so already).
//
// The windows are built one after the other, the main window first, and the others can take long
// (each waits for the main page, with a time limit of its own). What watches the person's window
// does not wait for them: the host-shutdown waiter and the UI watchdog (arming line, failure
// subscription, thread) are armed, in that order, as soon as the main window is built; the setup
// hook arms them itself only when that window was not built then.
#pragma once

#include <memory>
#include <optional>

#include "capture/capture_experiment.h"
#include "framework/app_handle.h"
#include "platform/result.h"
#include "shell/ui_watchdog.h"

namespace shell {

// The UI watchdog's parts: its services (with the relaunch throttle), the main window's
// browser-failure handler and the watchdog loop.
struct UiWatchdogParts;

// What the setup hook builds and the process keeps: start-up owns it for the life of the process.
// It is never destroyed: the "ui-watchdog" thread and the browser's failure callbacks use it until
// the process ends by _Exit.
struct SetupObjects {
  SetupObjects();
  ~SetupObjects();
  // What the main page's reports record and the watchdog loop judges; the report commands reach
  // it through the managed ui_watchdog::UiHealthSlot.
  ui_watchdog::UiHealth ui_health;
  std::unique_ptr<UiWatchdogParts> watchdog;
  // Whether start-up has raised the main window (main thread only).
  bool main_raised = false;
  // Whether start-up leaves the main window hidden (test builds: TLP_TEST_MAIN_HIDDEN, for a
  // technician's instance beside the person's program, whose own ID and code must not show).
  bool main_hidden_at_start = false;
  // Whether the host-shutdown waiter and the UI watchdog are armed (main thread only).
  bool main_nets_armed = false;
  // The capture experiment's settings, read at start-up: the setup hook runs on the event loop,
  // which reads no file.
  std::optional<gdm_spike::GdmSpikeConfig> gdm_spike;
};

// The first-window hook: arms the host-shutdown waiter and the UI watchdog when the window
// built is the main window with its native window. Thread: the main thread, once.
void arm_at_main_window(framework::AppHandle& app, SetupObjects& objects);

// Thread: the main thread, once.
Result<void> setup_app(framework::AppHandle& app, SetupObjects& objects);

// Raises the main window once per process, at whichever start-up moment comes first: its page's
// first load (the person's window comes while the other windows are still being built) or the
// end of the setup hook (a page that never loaded); unless `main_hidden_at_start`. Thread: the
// main thread.
void raise_main_window_at_start(const framework::AppHandle& app, SetupObjects& objects);

// Logs the arming line, watches the main window's browser processes, starts "ui-watchdog"; the
// parts they use are built into `objects`.
void arm_ui_watchdog(const framework::AppHandle& app, SetupObjects& objects);

// Ends the process with `code` for a relaunch: asks the event loop to end (which ends the
// browser), and ends the process itself when the loop does not within 3 s.
void end_process_for_relaunch(const framework::AppHandle& app, int code);

}  // namespace shell
