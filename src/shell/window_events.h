// The window-event hook: what a click on a window's close button does. No window of the program
// is ever closed by it. Closing "main" ends the program (the guest session is revoked first, and
// an exit thread ends it after 5 s in any case); closing a session window hangs up its session or
// hands the click to its page (session_windows/window_events.h); every other window is only
// hidden. Runs on the main thread.
#pragma once

#include <functional>
#include <optional>

#include "command/managed_states.h"
#include "framework/app_handle.h"
#include "framework/hooks.h"
#include "session/guest_revoke.h"
#include "session_windows/window_events.h"
#include "shell/end_steps.h"

namespace shell {

// The two exit threads of the main window's close, started detached; tests record them instead.
struct CloseOfMainThreads {
  std::function<void(framework::AppHandle, std::optional<command::GuestRevoke>)> revoke_and_exit;
  std::function<void(framework::AppHandle)> exit_after_delay;
};

// The production threads (the revocation of the guest session over `curl`, which outlives them,
// then the exit 5 s after the close, which reads what the end left in `end_steps`).
CloseOfMainThreads close_of_main_threads(const session::CurlGlobalState& curl,
                                         const host_shutdown::EndSteps& end_steps);

void handle_window_event(const framework::AppHandle& app, const CloseOfMainThreads& threads,
                         const session_windows::CloseGuardServices& close_guard,
                         framework::Window& window, framework::WindowEvent& event);

}  // namespace shell
