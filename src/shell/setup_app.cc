#include "shell/setup_app.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "capture/capture_experiment.h"
#include "files/stale_sweep.h"
#include "files/write_sessions.h"
#include "platform/login_session.h"
#include "platform/named_thread.h"
#include "platform/panic.h"
#include "platform/process_end.h"
#include "platform/session_lock.h"
#include "shell/devtools_guard.h"
#include "shell/freeze_report.h"
#include "shell/host_shutdown.h"
#include "shell/hostlog.h"
#include "shell/main_window.h"
#include "shell/process_failures.h"
#include "shell/startup_steps.h"
#include "shell/ui_watchdog.h"
#include "shell/watchdog_clock.h"
#include "shell/window_recovery.h"
#include "supervisor/client_station.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

Clock& g_clock = watchdog_clock();
std::atomic<bool> g_secure_frames_started{false};

class FrameworkWindows final : public window_recovery::WindowEnvironment {
 public:
  explicit FrameworkWindows(framework::AppHandle& app) : app_(app) {}
  std::vector<window_recovery::WindowListing> list_windows() override {
    std::vector<window_recovery::WindowListing> out;
    // A window counts as having a native window when the window system answers about it.
    for (const auto& w : app_.windows()) out.push_back({w->label(), w->is_visible().has_value()});
    return out;
  }
  Result<void> create_window(const std::string& label) override {
    for (const auto& def : app_.window_definitions()) {
      if (def.label != label) continue;
      auto w = app_.create_window(def);
      if (!w) return std::unexpected(w.error());
      return {};
    }
    return fail("aucune définition de fenêtre « " + label + " »");
  }
  void sleep_for(std::chrono::milliseconds d) override { g_clock.sleep_for(d); }

 private:
  framework::AppHandle& app_;
};

class ProductionWatchdogServices final : public ui_watchdog::WatchdogServices {
 public:
  explicit ProductionWatchdogServices(framework::AppHandle app)
      : app_(std::move(app)),
        relauncher_(g_clock, ui_watchdog::is_supervisor_parent(),
                    {[app = app_] { flush_hid_audit(app); },
                     [app = app_](int code) { end_process_for_relaunch(app, code); },
                     [app = app_] {
                       (void)app.run_on_main([app] {
                         auto main = app.get_window("main");
                         if (!main) return;
                         if (auto r = main->reload(); !r) {
                           hostlog::warn(ui_watchdog::kLog, "[5.169] Reload() a échoué : {}",
                                         r.error().text);
                         }
                       });
                     }}) {}
  bool session_suspended() override { return session_locked() || !own_session_is_active_console(); }
  bool supervisor_parent() override { return ui_watchdog::is_supervisor_parent(); }
  bool expects_online() override {
    return auth_tokens_stored() || client_station_identity_stored();
  }
  void write_freeze_report(std::uint64_t silence_s) override {
    ui_freeze_diag::write_freeze_report(app_, g_clock, silence_s);
  }
  void request_relaunch(const std::string& reason, int code) override {
    relauncher_.request(reason, code);
  }
  void flush_and_exit(int code) override {
    flush_hid_audit(app_);
    end_process_for_relaunch(app_, code);
  }

 private:
  framework::AppHandle app_;
  ui_watchdog::Relauncher relauncher_;
};

// Whether the browser has ended (a child not yet reaped counts): no window of this process can be
// shown any more. Looked at without waiting and without reaping it, from the event loop.
bool browser_ended(const framework::AppHandle& app) {
  const auto pid = app.browser_pid();
  if (!pid || *pid <= 0) return false;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    return info.si_pid == *pid;
  }
  // Not a child of this process, or reaped already: gone when no process has its number.
  return errno == ECHILD && kill(*pid, 0) != 0 && errno == ESRCH;
}

void start_unjoined(std::string name, std::function<void()> body) {
  // Unjoined by design: these threads run until they end by themselves or the process exits.
  spawn_detached(std::move(name), std::move(body));
}

void start_host_shutdown_waiter(const framework::AppHandle& app) {
  start_unjoined("host-shutdown", [app] { host_shutdown::run_host_shutdown_waiter(app, g_clock); });
}

}  // namespace

// Declared in the order they use each other: the loop and the failure handler call the services.
struct UiWatchdogParts {
  UiWatchdogParts(framework::AppHandle app, ui_watchdog::UiHealth& health)
      : services(std::move(app)), loop(g_clock, health, services) {}

  ProductionWatchdogServices services;
  std::optional<ProcessFailureHandler> failures;
  ui_watchdog::UiWatchdogLoop loop;
};

SetupObjects::SetupObjects() : gdm_spike(gdm_spike::read_gdm_spike_config()) {}
SetupObjects::~SetupObjects() = default;

void end_process_for_relaunch(const framework::AppHandle& app, int code) {
  app.exit(code);
  if (on_main_thread()) return;  // the loop ends as soon as this task returns
  g_clock.sleep_for(3s);
  end_process_now(code);
}

void arm_ui_watchdog(const framework::AppHandle& app, SetupObjects& objects) {
  (void)uptime_ms();
  hostlog::info(ui_watchdog::kLog,
                "[5.169] chien de garde de l'interface armé (superviseur parent : {})",
                ui_watchdog::is_supervisor_parent());
  objects.watchdog = std::make_unique<UiWatchdogParts>(app, objects.ui_health);
  UiWatchdogParts& parts = *objects.watchdog;
  if (auto main = app.get_window("main")) {
    ProcessFailureHandler& handler = parts.failures.emplace(
        g_clock,
        [&parts](const std::string& reason, int code) {
          parts.services.request_relaunch(reason, code);
        },
        [app]() -> Result<void> {
          auto w = app.get_window("main");
          if (!w) return fail("fenêtre main introuvable");
          return w->reload();
        },
        [app] {
          // Under the supervisor the relaunch request has ended the process already.
          if (ui_watchdog::is_supervisor_parent()) return;
          hostlog::error(ui_watchdog::kLog,
                         "[5.169] plus de navigateur, plus de fenêtre → fin du processus ({}) : le "
                         "prochain lancement rouvre les fenêtres",
                         ui_watchdog::kExitSilent);
          end_process_for_relaunch(app, ui_watchdog::kExitSilent);
        });
    main->on_process_failed([&handler](const framework::ProcessFailure& f) {
      handler.on_process_failed(f.kind, f.exit_code);
    });
    hostlog::info(ui_watchdog::kLog, "[5.169] abonné à ProcessFailed (fenêtre main)");
    // The browser ended during the start, before anyone listened: its end is handled now.
    if (browser_ended(app)) handler.on_process_failed(0, 0);
  } else {
    hostlog::warn(ui_watchdog::kLog,
                  "[5.169] fenêtre 'main' introuvable : ProcessFailed non surveillé");
  }
  try {
    // Never joined: the watchdog runs until the process ends.
    std::thread([&loop = parts.loop] {
      set_current_thread_name("ui-watchdog");
      run_thread_body([&loop] { loop.run(std::stop_token()); });
    }).detach();
  } catch (const std::system_error& e) {
    hostlog::warn(ui_watchdog::kLog, "[5.169] thread du chien de garde non démarré : {}", e.what());
  }
}

void arm_at_main_window(framework::AppHandle& app, SetupObjects& objects) {
  const auto main = app.get_window("main");
  // Without it the setup hook's verdict comes first, before any of these threads exists.
  if (!main || !main->is_visible().has_value()) return;
  objects.main_nets_armed = true;
  start_host_shutdown_waiter(app);
  arm_ui_watchdog(app, objects);
}

void raise_main_window_at_start(const framework::AppHandle& app, SetupObjects& objects) {
  if (std::exchange(objects.main_raised, true)) return;
  if (objects.main_hidden_at_start) {
    hostlog::info(hostlog::kMainLog,
                  "fenêtre main laissée cachée au démarrage (TLP_TEST_MAIN_HIDDEN)");
    return;
  }
  show_main_window(app);
}

Result<void> setup_app(framework::AppHandle& app, SetupObjects& objects) {
  std::vector<std::string> expected;
  for (const auto& def : app.window_definitions()) {
    if (def.create) expected.push_back(def.label);
  }
  FrameworkWindows windows(app);
  const auto report = window_recovery::ensure_configured_windows(expected, windows);
  if (const std::string reason = window_recovery::main_window_verdict(report); !reason.empty()) {
    window_recovery::request_relaunch_for_missing_main(
        reason, ui_watchdog::is_supervisor_parent(), browser_ended(app), [&app](int code) {
          flush_hid_audit(app);
          end_process_now(code);  // before any thread of the start sequence exists
        });
  }

  // Armed when the main window was built, unless it was not there then.
  const bool nets_armed = std::exchange(objects.main_nets_armed, true);
  if (supervisor::g_client_station.load()) apply_devtools_guard(app);
  if (!nets_armed) start_host_shutdown_waiter(app);
  start_session_lock_watcher(app);
  start_hid_audit_poller(app);
  if (!g_secure_frames_started.exchange(true)) start_secure_frame_reader(app);
  // The sweep keeps its hands off the partials of the registry start-up manages.
  if (auto* sessions = app.state<files::WriteSessions>())
    files::start_stale_partial_sweep(*sessions);

  if (objects.gdm_spike) {
    hostlog::info(hostlog::kFrontendLog, "[gdm-spike] config: {}",
                  gdm_spike::describe(objects.gdm_spike));
    if (!app.get_window("main")) {
      hostlog::warn(hostlog::kFrontendLog, "[gdm-spike] fenêtre 'main' introuvable");
    } else {
      subscribe_screen_capture_starting(app);
    }
  }

  if (!nets_armed) arm_ui_watchdog(app, objects);
  raise_main_window_at_start(app, objects);
  return {};
}

}  // namespace shell
