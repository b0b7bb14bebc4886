#include "shell/host_shutdown.h"

#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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
#include "supervisor_pipe/no_wait_connector.h"
#include "supervisor_pipe/supervisor_link.h"

namespace host_shutdown {

using namespace std::chrono_literals;

namespace {

// The end's steps as the log names them.
constexpr std::string_view kAuditStep = "audit";
constexpr std::string_view kRevokeStep = "révocation";
constexpr std::string_view kClipboardStep = "presse-papier";
constexpr std::string_view kRecordingStep = "enregistrement";

long long ms_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               from)
      .count();
}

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

void exit_after_delay(Clock& clock, const EndSteps& steps, const EndNow& end_now) {
  clock.sleep_for(kCloseEndLimit);
  const auto left = steps.left();
  if (!left.code) {
    hostlog::warn(kLog,
                  "fermeture de la fenêtre principale il y a 5 s : fin immédiate, la boucle "
                  "d'événements tournait encore (fin ordonnée laissée entière)");
  } else {
    std::string named = left.finished ? "arrêt du navigateur" : "fin ordonnée";
    if (!left.steps.empty()) named = fmt::format("{}", fmt::join(left.steps, ", "));
    hostlog::warn(
        kLog,
        "fermeture de la fenêtre principale il y a 5 s : fin immédiate (code {}), laissé : {}",
        *left.code, named);
  }
  end_now(left.code.value_or(0));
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
                        int code, EndSteps& end_steps) {
  const auto since = std::chrono::steady_clock::now();
  end_steps.begin(code);
  hostlog::info(kLog, "fin ordonnée (code {}) : enregistrement, audit, révocation, presse-papier",
                code);
  {
    // Each step waits on something of its own (the disk, the supervisor, the API server, the
    // clipboard manager): side by side, the end lasts as long as the slowest of them, not as
    // their sum.
    std::vector<NamedThread> steps;
    auto* audit_state = app.state<audit::AuditState>();
    const auto* link = app.state<supervisor_pipe::SupervisorLink>();
    if (audit_state != nullptr && link != nullptr) {
      end_steps.start(std::string(kAuditStep));
      steps.emplace_back("exit-audit", [&, audit_state, link](std::stop_token) {
        const auto from = std::chrono::steady_clock::now();
        // A supervisor that is not there (stopped, not installed) is not waited for.
        supervisor_pipe::NoWaitConnector connector(*link->connector);
        const auto viewers = audit_state->active_viewers();
        for (const std::string& viewer : viewers) {
          supervisor::write_session_audit_event(
              {1, viewer, false, "", std::string(session_end_reason(code))}, *audit_state,
              connector);
        }
        supervisor::flush_hid_audit(*audit_state, connector);
        hostlog::info(kLog, "audit : {} fin(s) de session et le journal des entrées en {} ms",
                      viewers.size(), ms_since(from));
        end_steps.done(std::string(kAuditStep));
      });
    }
    if (auto* info = app.state<command::GuestRevokeInfo>()) {
      std::optional<command::GuestRevoke> record;
      {
        std::lock_guard lock(info->mutex);
        record = std::exchange(info->pair, std::nullopt);
      }
      if (record) {
        end_steps.start(std::string(kRevokeStep));
        steps.emplace_back(
            "exit-revoke", [&curl, &end_steps, record = std::move(*record)](std::stop_token) {
              const auto from = std::chrono::steady_clock::now();
              const long status =
                  session::send_guest_revocation(curl, record.api_url, record.host_token);
              hostlog::info(kLog, "session invitée révoquée (statut {}) en {} ms", status,
                            ms_since(from));
              end_steps.done(std::string(kRevokeStep));
            });
      }
    }
    // X keeps no clipboard without its owner: what the program put there goes to the manager.
    if (auto* clipboard = app.state<input::ClipboardService>()) {
      end_steps.start(std::string(kClipboardStep));
      steps.emplace_back("exit-clipboard", [clipboard, &end_steps](std::stop_token) {
        clipboard->hand_over();
        end_steps.done(std::string(kClipboardStep));
      });
    }
    if (auto* recordings = app.state<files::RecordingService>()) {
      end_steps.start(std::string(kRecordingStep));
      const auto from = std::chrono::steady_clock::now();
      if (auto finished = recordings->slot().finish()) {
        hostlog::info(kLog, "enregistrement terminé avant la fin : {} ({} octets) en {} ms",
                      finished->path, finished->video_bytes, ms_since(from));
      }
      end_steps.done(std::string(kRecordingStep));
    }
  }
  end_steps.finish();
  hostlog::info(kLog, "fin ordonnée en {} ms", ms_since(since));
}

}  // namespace host_shutdown
