// The two normal ends of the program, both with exit code 0: the supervisor's host-shutdown event
// (the pages get "tlp://host-shutdown", then 1.5 s later the program exits), and the main window's
// close request, after which the process ends 5 s later at the latest, whatever the end still
// waits on. The end when the X server goes away (the person's session ended), with its own code.
// And what every end of the event loop does before the process ends, whichever of these (or a
// relaunch request) ended it.
//
// Threads: the waiter and the delayed exit are each the body of a thread of its own, the waiter
// with its own application handle; neither is joined (the process ends through them). The lost
// display's exit from any thread; the steps before the end on the main thread, once its loop has
// ended, each step that waits outside on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "framework/app_handle.h"
#include "platform/clock.h"
#include "session/guest_revoke.h"
#include "shell/end_steps.h"

namespace host_shutdown {

inline constexpr std::string_view kLog = "tessaline_pro::host_shutdown";
inline constexpr std::string_view kHostShutdownEvent = "Global\\TessalineProHostShutdown";
inline constexpr std::string_view kHostShutdownPageEvent = "tlp://host-shutdown";

// Waits for the supervisor's event; returns when it cannot be opened or the wait fails.
void run_host_shutdown_waiter(framework::AppHandle app, Clock& clock);

// How long after the main window's close request the process ends at the latest.
inline constexpr std::chrono::seconds kCloseEndLimit{5};

// Ends the process at once with the code given (end_process_now; tests record it).
using EndNow = std::function<void(int)>;

// Sleeps kCloseEndLimit; then, as the process is still there, names in the log what its end left
// (the whole end when the event loop still ran, else the steps of `steps` under way, or the
// browser's end) and ends it with the loop's code (0 when it still ran) through `end_now`.
void exit_after_delay(Clock& clock, const EndSteps& steps, const EndNow& end_now);

// The X server went away: the browser and every window went with it. Not a code the supervisor
// relaunches on (75 to 77 are): a new session starts its own program.
inline constexpr int kExitDisplayLost = 69;
// How long the steps before the end may take after the X server went away; the process ends with
// kExitDisplayLost then, whatever they still wait for (a hung supervisor or API server).
inline constexpr std::chrono::seconds kDisplayLostGrace{15};

// The hook of the X connections' loss (platform/x11_errors.h): asks the event loop to end with
// kExitDisplayLost and starts the thread that ends the process with it after kDisplayLostGrace.
// `app` null (the application is not built yet): only that thread. Never waits.
void exit_for_lost_display(const framework::AppHandle* app);

// The session-audit reason of the sessions the end of the program closes.
std::string_view session_end_reason(int code);

// What every end of the event loop does before the process ends with `code`, in this order: a
// running recording is finished (on disk, with its sidecar); every technician still listed gets
// the close of its session in the session audit (its input audit shipped first), then the rest of
// the input audit is shipped; the guest session is revoked when its record is still stored (a
// close of the main window took it already); what the program owns on the clipboard goes to the
// clipboard manager when one runs (with the X server gone there is none). The supervisor's pipes
// are not waited for. Each step is marked in `steps` while it runs.
void finish_before_exit(const framework::AppHandle& app, const session::CurlGlobalState& curl,
                        int code, EndSteps& steps);

}  // namespace host_shutdown
