#include "shell/host_shutdown.h"

#include <sys/stat.h>
#include <unistd.h>

#include "command/audit_state.h"
#include "command/managed_states.h"
#include "files/recording.h"
#include "input/clipboard_commands.h"
#include "platform/log.h"
#include "platform/named_event.h"
#include "platform/named_thread.h"
#include "platform/process_end.h"
#include "supervisor/hid_audit.h"
#include "supervisor/session_audit.h"
#include "supervisor_pipe/supervisor_link.h"

namespace host_shutdown {

using namespace std::chrono_literals;

namespace {

// Only the supervisor (root) or this user may own the event: an event that another local user
// created in advance would let that user end the program.
Result<void> check_event_owner(std::string_view name) {
  const std::string path = "/dev/shm/sem." + posix_event_name(name).substr(1);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};  // not on the usual layout: nothing to check
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return fail(fmt::format("propriétaire inattendu uid={}", st.st_uid));
  }
  return {};
}

}  // namespace

void run_host_shutdown_waiter(framework::AppHandle app, Clock& clock) {
  auto event = NamedEvent::create_or_open(kHostShutdownEvent, S_IRUSR | S_IWUSR);
  Result<void> owner = event ? check_event_owner(kHostShutdownEvent) : Result<void>{};
  if (!event || !owner) {
    hostlog::warn(kLog, "host shutdown event unavailable ({}); supervisor will hard-terminate",
                  event ? owner.error().text : event.error().text);
    return;
  }
  auto signalled = event->wait(std::stop_token());
  if (!signalled || !*signalled) return;
  hostlog::info(kLog, "host shutdown requested — notifying frontend then exiting");
  app.emit(std::string(kHostShutdownPageEvent), nullptr);
  clock.sleep_for(1500ms);
  app.exit(0);
}

void exit_after_delay(framework::AppHandle app, Clock& clock) {
  clock.sleep_for(5s);
  app.exit(0);
}

void exit_for_lost_display(const framework::AppHandle* app) {
  hostlog::warn(kLog, "serveur X perdu — fin du programme (code {})", kExitDisplayLost);
  if (app != nullptr) app->exit(kExitDisplayLost);
  // Runs on the thread whose X call found the loss: the wait is a thread of its own.
  spawn_detached("exit-display-lost", [] {
    SystemClock clock;
    clock.sleep_for(kDisplayLostGrace);
    hostlog::warn(kLog, "fin ordonnée inachevée après {} s : fin immédiate",
                  kDisplayLostGrace.count());
    end_process_now(kExitDisplayLost);
  });
}

std::string_view session_end_reason(int code) {
  return code == kExitDisplayLost ? "display-lost" : "host-exit";
}

void finish_before_exit(const framework::AppHandle& app, const session::CurlGlobalState& curl,
                        int code) {
  if (auto* recordings = app.state<files::RecordingService>()) {
    if (auto finished = recordings->slot().finish()) {
      hostlog::info(kLog, "enregistrement terminé avant la fin : {} ({} octets)", finished->path,
                    finished->video_bytes);
    }
  }
  auto* audit_state = app.state<audit::AuditState>();
  const auto* link = app.state<supervisor_pipe::SupervisorLink>();
  if (audit_state != nullptr && link != nullptr) {
    for (const std::string& viewer : audit_state->active_viewers()) {
      supervisor::write_session_audit_event(
          {1, viewer, false, "", std::string(session_end_reason(code))}, *audit_state,
          *link->connector);
    }
    supervisor::flush_hid_audit(*audit_state, *link->connector);
  }
  if (auto* info = app.state<command::GuestRevokeInfo>()) {
    std::optional<command::GuestRevoke> record;
    {
      std::lock_guard lock(info->mutex);
      record = std::exchange(info->pair, std::nullopt);
    }
    if (record) (void)session::send_guest_revocation(curl, record->api_url, record->host_token);
  }
  // X keeps no clipboard without its owner: what the program put there goes to the manager.
  if (auto* clipboard = app.state<input::ClipboardService>()) clipboard->hand_over();
}

}  // namespace host_shutdown
