// The session-window branch of the window-event hook: a click on a session window's close button
// hangs up the session in it at once, or, while the page has asked for the close guard, is handed
// to the page, with a forced close 3 s later if the page does not take it.
//
// Thread: handle_session_window_close on the main thread; each forced close runs on a thread of
// its own, holds the slot lock only for its search and posts the hide to the main thread.
#pragma once

#include <functional>
#include <string>

#include "framework/app_handle.h"
#include "platform/clock.h"
#include "session_windows/session_slots.h"

namespace session_windows {

// Starts `body` on a thread of its own (tests run it when they choose).
using StartThread = std::function<void(std::function<void()> body)>;

// What the branch needs besides the table: the clock (uptime as the monotonic time; the forced
// close sleeps on it) and the way its threads start.
struct CloseGuardServices {
  Clock& clock;
  StartThread start_thread;
};

// The production services: the system clock and detached threads.
CloseGuardServices close_guard_services();

// A close request on the session window `label` (already cancelled by the hook).
void handle_session_window_close(SessionSlotTable& table, const framework::AppHandle& app,
                                 const std::string& label, const CloseGuardServices& services);

// Body of a forced-close thread: after 3 s, hides the window and frees its slot when the close
// click recorded for it is still untaken and at least 3 s old.
void force_close_unanswered_session_window(SessionSlotTable& table, const framework::AppHandle& app,
                                           const std::string& label, Clock& clock);

}  // namespace session_windows
