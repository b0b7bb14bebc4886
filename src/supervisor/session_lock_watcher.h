// The session-lock watcher: keeps the session-lock flag (platform/session_lock.h) from our login
// session's lock and unlock notices, tells the pages through the application events
// "session-lock" and "session-unlock", and writes each notice and each step of the watcher to
// session-notify.log in the machine data folder.
//
// Thread: `run_session_lock_watcher` is the body of the thread "session-lock", which calls
// `on_session_change`; `append_session_notify_log` from any thread.
#pragma once

#include <stop_token>
#include <string_view>

#include "framework/app_handle.h"
#include "platform/session_change_source.h"

namespace supervisor {

inline constexpr std::string_view kNotifyLogFile = "session-notify.log";

// Appends "[<Unix seconds>] <text>" to session-notify.log; never fails towards the caller.
void append_session_notify_log(std::string_view text);

// One notice: 7 locks, 8 unlocks (the flag first, then the line, then the event), any other code
// is only written down. With `app` null nothing is emitted.
void on_session_change(int code, const framework::AppHandle* app);

// Subscribes, then hands each notice to `on_change` until the source ends or `stop` is asked.
// A failed subscription is written down and ends the watcher; the flag then stays false.
void run_session_lock_watcher(SessionChangeSource& source,
                              const std::function<void(int code)>& on_change,
                              std::stop_token stop = {});

}  // namespace supervisor
