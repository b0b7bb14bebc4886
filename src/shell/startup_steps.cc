#include "shell/startup_steps.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "admin/live_stats.h"
#include "admin/terminal_registry.h"
#include "audio/loopback_capture.h"
#include "audio/opus_encoder.h"
#include "audio/pulse_loopback_source.h"
#include "capture/encoder_service.h"
#include "capture/overlay_states.h"
#include "capture/screen_service.h"
#include "capture/secure_frame_reader.h"
#include "capture/x11/x11_screen.h"
#include "capture/x264_encoder.h"
#include "command/async_runtime.h"
#include "command/audit_state.h"
#include "command/jit_grant.h"
#include "command/managed_states.h"
#include "config/browser_profile.h"
#include "config/security_policy.h"
#include "config/window_definitions.h"
#include "files/recording.h"
#include "files/recording_policy.h"
#include "files/transfer_table.h"
#include "files/write_sessions.h"
#include "framework/asset_server.h"
#include "framework/builder.h"
#include "framework/chromium/chromium_runtime.h"
#include "input/clipboard_commands.h"
#include "input/hid_runtime.h"
#include "input/text_focus.h"
#include "input/x11/atspi_focus_probe.h"
#include "input/x11/clipboard_x11.h"
#include "input/x11/x11_desktop_inspector.h"
#include "input/x11/x11_input_platform.h"
#include "platform/clock.h"
#include "platform/data_dirs.h"
#include "platform/logind_session_source.h"
#include "platform/named_thread.h"
#include "platform/panic.h"
#include "platform/process_end.h"
#include "platform/x11_errors.h"
#include "session/chat_queues.h"
#include "session/guest_revoke.h"
#include "session/safety_lists.h"
#include "session/webrtc_state.h"
#include "session_windows/session_slots.h"
#include "shell/devtools_guard.h"
#include "shell/dispatcher.h"
#include "shell/host_shutdown.h"
#include "shell/hostlog.h"
#include "shell/main_window.h"
#include "shell/page_load.h"
#include "shell/setup_app.h"
#include "shell/system_languages.h"
#include "shell/ui_freeze_diag.h"
#include "shell/webview2_bootstrap.h"
#include "shell/window_events.h"
#include "supervisor/auth_store.h"
#include "supervisor/client_station.h"
#include "supervisor/hid_audit.h"
#include "supervisor/session_lock_watcher.h"
#include "supervisor/technician_session.h"
#include "supervisor_pipe/cpu_temp.h"
#include "supervisor_pipe/supervisor_link.h"

namespace shell {
namespace {

// The switches composed at start-up travel in the environment variable; the browser gets them on
// its command line.
std::vector<std::string> browser_switches() {
  const char* value = std::getenv(kBrowserArgumentsVariable);
  return split_browser_arguments(value != nullptr ? value : "");
}

framework::LaunchOptions launch_options() {
  framework::LaunchOptions options;
  options.executable = browser_executable().value_or(std::string(kBrowserBinary));
  options.profile_dir = config::browser_profile_dir();
  options.switches = browser_switches();
  if (auto languages = accept_languages_switch()) options.switches.push_back(std::move(*languages));
#ifdef TLP_TEST_BUILD
  // Test builds only: end-to-end tests observe the pages through a loopback DevTools port.
  if (const char* port = std::getenv(std::string(kWebviewAutomationVariable).c_str()))
    options.devtools_port = std::atoi(port);
  // Test builds only: end-to-end sessions between browsers on this machine need switches the
  // program never uses otherwise (loopback ICE candidates); the tests name them here.
  if (const char* extra = std::getenv("TLP_TEST_BROWSER_SWITCHES")) {
    for (std::string& s : split_browser_arguments(extra)) options.switches.push_back(std::move(s));
  }
#endif
  return options;
}

// What start-up builds for the life of the process, in one owner that run_application keeps on its
// stack. That function never returns (the process ends by _Exit while other threads still use
// these), so the owner is never destroyed. Members are declared in the order they use each other
// (the clock and the HTTP client library first; the dispatcher after the runtime it posts to; the
// close threads after the library they revoke with; the application's handle, which the hooks
// read, once it is built).
struct ProcessObjects {
  SystemClock clock;
  const session::CurlGlobalState curl;
  command::AsyncRuntime async_runtime;
  const Dispatcher dispatcher{async_runtime};
  const framework::AssetServer assets{framework::embedded_assets(),
                                      std::string(config::kContentSecurityPolicy),
                                      framework::random_nonce};
  // What the end has under way, which the exit thread of the main window's close reads.
  host_shutdown::EndSteps end_steps;
  const CloseOfMainThreads close_threads = close_of_main_threads(curl, end_steps);
  const session_windows::CloseGuardServices close_guard =
      session_windows::close_guard_services(clock);
  // Set once the application is built; no window exists (so no hook runs) before that.
  std::optional<framework::AppHandle> handle;
  // The same for the threads whose X connection may find the server gone at any time.
  std::atomic<const framework::AppHandle*> running{nullptr};
  SetupObjects setup;
};

}  // namespace

void run_application(config::AppContext context, std::string machine_id, bool client_station) {
  std::error_code ec;
  framework::InstanceOptions instance;
  auto folder = private_temp_dir();
  if (!folder) panic("running the application failed: " + folder.error().text);
  instance.folder = *folder;
  instance.cwd = std::filesystem::current_path(ec).string();

  ProcessObjects objects;
  SystemClock& clock = objects.clock;
#ifdef TLP_TEST_BUILD
  // Test builds only: a technician's instance on the person's display (scripts/technician) shows
  // its session window, never its own main window.
  objects.setup.main_hidden_at_start = std::getenv("TLP_TEST_MAIN_HIDDEN") != nullptr;
#endif
  // Whichever X connection first finds the server gone starts the one exit; the others end quietly.
  on_x_server_lost([&objects] { host_shutdown::exit_for_lost_display(objects.running.load()); });

  framework::Builder builder;
  builder.single_instance(instance, on_second_instance);
  builder.manage(command::AppState(std::move(machine_id)))
      .manage(command::GuestRevokeInfo{})
      .manage(command::ActiveViewers{})
      .manage(command::CloseConfirmPending{});
  // The access grant and the audit state: the commands read them from their invocation; the
  // input worker gets copies below, the audit poll and the exit path from the application.
  const command::JitGrantTable grant(clock);
  const audit::AuditState audit_state;
  builder.manage(grant).manage(audit_state);
  // The supervisor is reached over the pipe folder the environment names; the temperature
  // refreshes of the live statistics use the same connector.
  const supervisor_pipe::SupervisorLink link =
      supervisor_pipe::supervisor_link_from_environment(clock);
  const supervisor_pipe::CpuTemperature temperature(link.connector);
  builder.manage(link)
      .manage(temperature)
      .manage(
          admin::LiveStats(admin::LiveStatsSources{{},
                                                   [temperature] { temperature.refresh(); },
                                                   [temperature] { return temperature.read(); }}))
      .manage(admin::TerminalService(
          std::make_unique<admin::TerminalRegistry>(clock, admin::login_shell_candidates)))
      .manage(supervisor::TechnicianSessionSlot())
      .manage(session_windows::SessionSlotTable([](std::string_view text) {
        ui_freeze_diag::record_breadcrumb(ui_freeze_diag::kNativeKind, text);
      }))
      // The enrolment and technician-session commands lock DevTools through the shell's guard.
      .manage(supervisor::DevtoolsGuard{&apply_devtools_guard})
      // The main page's reports go to the health the watchdog (armed by the setup hook) judges.
      .manage(ui_watchdog::UiHealthSlot{&objects.setup.ui_health});
  builder
      .manage(audio::LoopbackCapture(std::make_unique<audio::PulseLoopbackSource>(), clock,
                                     get_machine_data_dir() / audio::kEndpointMarker,
                                     {kProcRoot, static_cast<std::uint32_t>(::getpid())}))
      .manage(audio::OpusEncoderSlot(clock));
  builder.manage(files::TransferTable(clock))
      .manage(files::WriteSessions())
      .manage(files::RecordingService(clock));
  builder.manage(CallStrands{&objects.dispatcher});
  builder.manage(session::WebRtcStore())
      .manage(session::SafetyLists())
      .manage(session::ChatQueues());
  // The screen is captured from the session's X display, opened on the first capture command.
  // The overlays are X11 windows on the same display; the annotations are drawn on the area the
  // capture took its last frame of.
  auto overlays = std::make_shared<capture::OverlayStates>();
  builder.manage(capture::ScreenService(
      capture::open_x11_screen(overlays->captured_area, overlays->exclusion)));
  builder.manage(overlays->exclusion);  // the session's chat and safety windows add theirs
  builder.manage(capture::OverlayService(overlays, capture::x11_overlay_spawner(overlays)));
  // Remote input injects through XTest into the session's X display; the input diagnostics read
  // the cursor and the windows of the same display.
  builder.manage(input::InputService(input::x11_input_platform(),
                                     input::make_x11_desktop_inspector(), grant, audit_state));
  // The text focus is read over AT-SPI, the foreground from the display's window manager hints.
  builder.manage(input::TextFocusService(&input::open_atspi_focus_probe));
  // The clipboard is the display's CLIPBOARD selection.
  builder.manage(input::ClipboardService(input::x11_clipboard_platform()));
  // Video is encoded by libx264.
  builder.manage(capture::EncoderService(&capture::open_x264_encoder, clock));
  // The hooks reach the application through its handle, which exists once it is built.
  builder.on_page_load([&objects](framework::Window& w, const framework::PageLoad& load) {
    if (!objects.handle) return;
    on_page_load(*objects.handle, w, load);
    // The person's window comes as soon as its page is there, while the others are being built.
    if (load.phase == framework::PageLoad::Phase::Finished && w.label() == kMainWindow) {
      raise_main_window_at_start(*objects.handle, objects.setup);
    }
  });
  builder.on_first_window(
      [&objects](framework::AppHandle& app) { arm_at_main_window(app, objects.setup); });
  builder.setup([&objects](framework::AppHandle& app) { return setup_app(app, objects.setup); });
  builder.invoke_handler([&objects](framework::Invocation inv) {
    return objects.dispatcher.dispatch_command(std::move(inv));
  });
  builder.on_window_event([&objects](framework::Window& w, framework::WindowEvent& e) {
    if (objects.handle) {
      handle_window_event(*objects.handle, objects.close_threads, objects.close_guard, w, e);
    }
  });

  framework::AppConfig config;
  config.identifier = context.identity.identifier;
  config.windows = config::window_definitions();
  if (context.default_window_icon != nullptr) {
    const auto& pixels = *context.default_window_icon;
    config.default_icon =
        framework::WindowIcon{config::kIconSide, config::kIconSide, {pixels.begin(), pixels.end()}};
  }
  if (client_station) {
    for (auto& definition : config.windows) definition.devtools = false;
  }
  auto app = builder.build(config, [&objects](framework::AppCore& core) {
    return framework::ChromiumRuntime::start(core, launch_options(), objects.assets);
  });
  if (!app) panic("running the application failed: Error { text: \"" + app.error().text + "\" }");
  objects.handle = (*app)->handle();
  objects.running.store(&*objects.handle);
  // The program's own end runs while the browser ends.
  const int code = (*app)->run([&objects](int ending) {
    host_shutdown::finish_before_exit(*objects.handle, objects.curl, ending, objects.end_steps);
  });
  // Other threads of the program may still run: end without running static destructors.
  end_process_now(code);
}

bool auth_tokens_stored() {
  return supervisor::load_auth_session(get_user_data_dir()).state == "tokens";
}
bool client_station_identity_stored() {
  return supervisor::read_client_station_identity(get_machine_data_dir()).has_value();
}
void flush_hid_audit(const framework::AppHandle& app) {
  auto* state = app.state<audit::AuditState>();
  const auto* link = app.state<supervisor_pipe::SupervisorLink>();
  if (state != nullptr && link != nullptr) supervisor::flush_hid_audit(*state, *link->connector);
}
void start_session_lock_watcher(const framework::AppHandle& app) {
  // Runs for the life of the process; nothing waits for it at exit (the process ends by _Exit).
  spawn_detached("session-lock", [app] {
    LogindSessionSource source(watched_login_session_id());
    supervisor::run_session_lock_watcher(
        source, [&app](int code) { supervisor::on_session_change(code, &app); });
  });
}
void start_hid_audit_poller(const framework::AppHandle& app) {
  // The switch holds the policy before the poll's first pass, so input injected meanwhile is
  // already audited.
  auto* state = app.state<audit::AuditState>();
  if (state == nullptr) return;
  state->set_hid_audit_enabled(files::is_session_recording_enabled());
  const auto* link = app.state<supervisor_pipe::SupervisorLink>();
  if (link == nullptr) return;
  // Runs for the life of the process; the process ends by _Exit and flushes before its relaunch
  // exits itself.
  spawn_detached("hid-audit", [audit_state = *state, connector = link->connector]() mutable {
    SystemClock clock;
    supervisor::run_hid_audit_poller(
        clock, audit_state, [] { return files::is_session_recording_enabled(); },
        [&audit_state, &connector] { supervisor::flush_hid_audit(audit_state, *connector); },
        std::stop_token());
  });
}
void start_secure_frame_reader(const framework::AppHandle& app) {
  auto* screen = app.state<capture::ScreenService>();
  if (screen == nullptr) return;
  // Reads the supervisor's secure-desktop frames for the life of the process into the capture's
  // slot, which the application keeps as long; nothing waits for it at exit (the process ends by
  // _Exit).
  spawn_detached("secure-frames",
                 [slot = &screen->secure_frames()] { capture::read_secure_frames(*slot); });
}
void subscribe_screen_capture_starting(const framework::AppHandle&) {
  // The DevTools protocol tells nothing when a page starts a screen capture, so there is no
  // request to mark as handled; the capture goes on as without the handler.
  hostlog::warn(hostlog::kFrontendLog, "[gdm-spike] add_ScreenCaptureStarting a échoué: {}",
                "le protocole DevTools n'a pas d'événement de début de capture d'écran");
}

}  // namespace shell
