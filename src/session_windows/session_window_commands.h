// The twelve commands of the session windows: the session page follows and reports on its slot,
// the technician's screens open sessions, count them and bring them back. All run on the thread
// that delivers page calls (the main thread) and use the process-wide slot table.
#pragma once

#include "framework/invocation.h"

namespace session_windows {

void session_window_open(framework::Invocation inv);
void session_window_claim(framework::Invocation inv);
void session_window_is_visible(framework::Invocation inv);
void session_window_release(framework::Invocation inv);
void session_window_set_title(framework::Invocation inv);
void session_window_set_ended(framework::Invocation inv);
void session_window_set_close_guard(framework::Invocation inv);
void session_window_take_close_request(framework::Invocation inv);
void session_window_update_target(framework::Invocation inv);
void session_windows_show_all(framework::Invocation inv);
void session_windows_active_count(framework::Invocation inv);
void session_windows_release_all(framework::Invocation inv);

}  // namespace session_windows
