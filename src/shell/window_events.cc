#include "shell/window_events.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/named_thread.h"
#include "platform/panic.h"
#include "platform/process_end.h"
#include "session/guest_revoke.h"
#include "shell/host_shutdown.h"

namespace shell {

CloseOfMainThreads close_of_main_threads(const session::CurlGlobalState& curl,
                                         const host_shutdown::EndSteps& end_steps) {
  return {
      [&curl](framework::AppHandle app, std::optional<command::GuestRevoke> record) {
        // Detached: the thread ends the process itself.
        spawn_detached("guest-revoke", [&curl, app, record = std::move(record)] {
          session::revoke_guest_session_on_close(curl, app, record);
        });
      },
      [&end_steps](framework::AppHandle) {
        // Detached: the thread ends the process itself.
        spawn_detached("exit-delay", [&end_steps] {
          SystemClock clock;
          host_shutdown::exit_after_delay(clock, end_steps, &end_process_now);
        });
      },
  };
}

void handle_window_event(const framework::AppHandle& app, const CloseOfMainThreads& threads,
                         const session_windows::CloseGuardServices& close_guard,
                         framework::Window& window, framework::WindowEvent& event) {
  if (event.kind() != framework::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  if (session_windows::is_session_window_label(window.label())) {
    auto* table = app.state<session_windows::SessionSlotTable>();
    if (table == nullptr) panic("state not managed: SessionSlotTable");
    session_windows::handle_session_window_close(*table, app, window.label(), close_guard);
    return;
  }
  (void)window.hide();
  if (window.label() != "main") return;
  std::optional<command::GuestRevoke> record;
  auto* info = app.state<command::GuestRevokeInfo>();
  if (info == nullptr) panic("state not managed: GuestRevokeInfo");
  {
    std::lock_guard lock(info->mutex);
    record = std::exchange(info->pair, std::nullopt);
  }
  hostlog::info(host_shutdown::kLog, "fermeture de la fenêtre principale : {}, 5 s au plus",
                record ? "révocation de la session invitée puis fin" : "fin");
  threads.revoke_and_exit(app, std::move(record));
  threads.exit_after_delay(app);
}

}  // namespace shell
