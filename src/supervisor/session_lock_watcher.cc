#include "supervisor/session_lock_watcher.h"

#include <fmt/format.h>

#include "platform/audit_log.h"
#include "platform/data_dirs.h"
#include "platform/session_lock.h"

namespace supervisor {

void append_session_notify_log(std::string_view text) {
  (void)append_audit_line(get_machine_data_dir() / kNotifyLogFile, text);
}

void on_session_change(int code, const framework::AppHandle* app) {
  const char* event = nullptr;
  if (code == kSessionLock) {
    set_session_locked(true);
    append_session_notify_log(
        "WM_WTSSESSION_CHANGE: SESSION_LOCK → émet 'session-lock' + SESSION_LOCKED=true");
    event = "session-lock";
  } else if (code == kSessionUnlock) {
    set_session_locked(false);
    append_session_notify_log(
        "WM_WTSSESSION_CHANGE: SESSION_UNLOCK → émet 'session-unlock' + SESSION_LOCKED=false");
    event = "session-unlock";
  } else {
    append_session_notify_log(fmt::format("WM_WTSSESSION_CHANGE: code {} (ignoré)", code));
    return;
  }
  if (app != nullptr) app->emit(event, nullptr);
}

void run_session_lock_watcher(SessionChangeSource& source,
                              const std::function<void(int code)>& on_change,
                              std::stop_token stop) {
  append_session_notify_log("watcher Lock/Unlock : démarrage");
  auto listening = source.subscribe();
  if (!listening) {
    append_session_notify_log(listening.error().text);
    return;
  }
  append_session_notify_log(*listening);
  if (auto ended = source.run(on_change, stop); !ended) {
    append_session_notify_log(ended.error().text);
  }
  append_session_notify_log("watcher Lock/Unlock : arrêt");
}

}  // namespace supervisor
