// The two normal ends of the program, both with exit code 0: the supervisor's host-shutdown event
// (the pages get "tlp://host-shutdown", then 1.5 s later the program exits), and the fallback exit
// 5 s after the main window's close request.
//
// Threads: each function is the body of a thread of its own that holds its own application
// handle; neither is joined (the process ends through them).
#pragma once

#include <string_view>

#include "framework/app_handle.h"
#include "platform/clock.h"

namespace host_shutdown {

inline constexpr std::string_view kLog = "tessaline_pro::host_shutdown";
inline constexpr std::string_view kHostShutdownEvent = "Global\\TessalineProHostShutdown";
inline constexpr std::string_view kHostShutdownPageEvent = "tlp://host-shutdown";

// Waits for the supervisor's event; returns when it cannot be opened or the wait fails.
void run_host_shutdown_waiter(framework::AppHandle app, Clock& clock);

// Sleeps 5 s, then exits the application with 0.
void exit_after_delay(framework::AppHandle app, Clock& clock);

}  // namespace host_shutdown
