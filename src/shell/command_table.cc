#include "shell/command_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "admin/inventory.h"
#include "admin/live_stats.h"
#include "admin/process_kill.h"
#include "admin/process_list.h"
#include "admin/service_actions.h"
#include "admin/service_list.h"
#include "admin/system_report.h"
#include "admin/terminal.h"
#include "admin/wake_on_lan.h"
#include "audio/audio_commands.h"
#include "audio/opus_commands.h"
#include "capture/annotations.h"
#include "capture/black_screen.h"
#include "capture/desktop_state_commands.h"
#include "capture/display_commands.h"
#include "capture/encoder_commands.h"
#include "capture/display_media_policy.h"
#include "capture/capture_experiment_commands.h"
#include "capture/screen_commands.h"
#include "capture/watermark_overlay.h"
#include "command/reply.h"
#include "files/chunk_read.h"
#include "files/external_url.h"
#include "files/file_write.h"
#include "files/folders.h"
#include "files/installer_pick.h"
#include "files/listings.h"
#include "files/partial_resume.h"
#include "files/recording.h"
#include "files/saved_files.h"
#include "files/transfer_table.h"
#include "input/clipboard_commands.h"
#include "input/hid_commands.h"
#include "input/input_diagnostics.h"
#include "input/sas_command.h"
#include "input/text_focus.h"
#include "session/chat_commands.h"
#include "session/chat_window.h"
#include "session/guest_revoke_info.h"
#include "session/jit_commands.h"
#include "session/safety_commands.h"
#include "session/safety_window.h"
#include "session/webrtc_commands.h"
#include "session_windows/session_window_commands.h"
#include "session_windows/window_events.h"
#include "shell/dispatcher.h"
#include "shell/host_state.h"
#include "shell/init_capture.h"
#include "shell/main_window.h"
#include "shell/ui_health_commands.h"
#include "supervisor/auth_store.h"
#include "supervisor/auto_login.h"
#include "supervisor/client_station_ops.h"
#include "supervisor/client_station_status.h"
#include "supervisor/cpu_temp_command.h"
#include "supervisor/install_app.h"
#include "supervisor/prelogin_provision.h"
#include "supervisor/reboot.h"
#include "supervisor/run_script.h"
#include "supervisor/secure_opt_in.h"
#include "supervisor/session_audit.h"
#include "supervisor/technician_session.h"
#include "supervisor/uac.h"
#include "supervisor_pipe/pipe_client.h"

namespace shell {
namespace {

constexpr CommandKind kImmediate = CommandKind::Immediate;
constexpr CommandKind kBrowser = CommandKind::Browser;
constexpr CommandKind kWorker = CommandKind::Worker;
constexpr CommandKind kBlocking = CommandKind::Blocking;

// A session window's close guard counts its transfer as moving while the page's bytes arrive:
// chunks read or written through its calls, and bodies posted to its write intake (a download,
// which passes no call of the page). The slot table is the application's, which outlives both.
session_windows::SessionSlotTable* slot_table(framework::Invocation& inv) {
  return inv.has_app() ? inv.app().state<session_windows::SessionSlotTable>() : nullptr;
}

template <CommandHandler handler>
void transfer_chunk(framework::Invocation inv) {
  if (auto* table = slot_table(inv)) {
    session_windows::note_transfer_chunk(*table, inv.window_label(), uptime_ms());
  }
  handler(std::move(inv));
}

void write_intake(framework::Invocation inv) {
  files::IntakeBodySeen seen;
  if (auto* table = slot_table(inv)) {
    seen = [table, label = inv.window_label()] {
      session_windows::note_transfer_chunk(*table, label, uptime_ms());
    };
  }
  // The bodies are written on the transfer's strand, in turn with its chunks and its close.
  const auto* strands = inv.has_app() ? inv.app().state<CallStrands>() : nullptr;
  files::IntakeWriter writer = strands != nullptr ? strands->dispatcher->strand_of(inv) : nullptr;
  files::ft_write_intake(std::move(inv), std::move(writer), std::move(seen));
}

// The calls of one incoming file: open, chunks, intake, suspend, abort and close in page order.
constexpr Strand kTransfer = {"transfer:", "transferId"};
// The reads of one file being sent, asked ahead by the page: one thread per file, in order.
constexpr Strand kFileRead = {"read:", "path"};
// Start, chunks, finish and cancel of the session recording.
constexpr Strand kRecording = {"recording", ""};

// The page's housekeeping: its strands draw on the blocking pool's reserve, which holds a thread
// for each of them.
constexpr Strand kOverlayAnnotations{"overlay:annotations", "", true};
constexpr Strand kOverlayBlackScreen{"overlay:black_screen", "", true};
constexpr Strand kOverlayWatermark{"overlay:watermark", "", true};
constexpr Strand kSessionAudit{"session-audit", "", true};

// A terminal's input waits for a program that may have stopped reading: past the strand's bound
// a write fails as one that made no progress.
constexpr Strand kTerminalInput{"terminal:", "id", false, &admin::term_write_stall_text};

// One request of each kind in flight per technician, answered as the supervisor answers a second
// one; one wake at a time per technician.
std::string script_busy() {
  return std::string(supervisor_pipe::kRunScriptPolicy.busy_text);
}
std::string install_busy() {
  return std::string(supervisor_pipe::kInstallAppPolicy.busy_text);
}
std::string wake_busy() {
  return "Un envoi de paquets magiques est déjà en cours sur la machine hôte (un seul à la fois).";
}
constexpr Budget kScript{"script", kRequesterArgument, 1, &script_busy};
constexpr Budget kInstall{"install", kRequesterArgument, 1, &install_busy};
// Service changes are scripts of the supervisor's run-script pipe.
constexpr Budget kServiceChange{"service-change", kRequesterArgument, 1, &script_busy};
constexpr Budget kWake{"wake", kRequesterArgument, 1, &wake_busy};

// The windows start-up may still be building that commands look up by label.
constexpr WindowNeed kChat{session::kChatWindowLabel, "", false};
constexpr WindowNeed kSafety{session::kSafetyWindowLabel, "", false};
// The commands that show those windows build them again when they are missing.
constexpr WindowRebuild kChatBuild{&session::chat_window_definition, "Cannot open chat window: "};
constexpr WindowNeed kChatShown{session::kChatWindowLabel, "", false, &kChatBuild};
constexpr WindowRebuild kSafetyBuild{&session::safety_window_definition,
                                     "Cannot open safety window: "};
constexpr WindowNeed kSafetyShown{session::kSafetyWindowLabel, "", false, &kSafetyBuild};
// A session window, named by the call's "slot".
constexpr WindowNeed kSlotWindow{"", "slot", false};
// A session window the command picks, or all of them.
constexpr WindowNeed kEveryWindow{"", "", true};

constexpr std::size_t kCommandCount = 213;
// Names are 7 to 33 bytes long.
constexpr std::size_t kLongestName = 33;

constexpr bool name_order(const Command& a, const Command& b) {
  return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
}

constexpr std::array<Command, kCommandCount> by_length(std::array<Command, kCommandCount> rows) {
  std::sort(rows.begin(), rows.end(), name_order);
  return rows;
}

// Rows by feature; the table is sorted when the program is compiled.
constexpr auto kTable = by_length({{
    // Application shell
    {"get_machine_id", kImmediate, &get_machine_id},
    {"get_machine_info", kBlocking, &get_machine_info},
    {"get_status", kImmediate, &get_status},
    {"start_service", kImmediate, &start_service},
    {"stop_service", kImmediate, &stop_service},
    {"log_frontend", kImmediate, &log_frontend},
    {"set_active_viewers", kImmediate, &set_active_viewers},
    {"take_close_confirm_pending", kImmediate, &take_close_confirm_pending},
    {"show_window", kBrowser, &show_window},
    {"hide_main_window", kImmediate, &hide_main_window},
    {"minimize_main_window", kBrowser, &minimize_main_window},
    {"main_window_is_visible", kImmediate, &main_window_is_visible},
    {"set_host_capture_window", kBrowser, &set_host_capture_window},
    {"set_window_fullscreen", kBrowser, &set_window_fullscreen},
    {"ui_heartbeat", kWorker, &ui_heartbeat},
    {"host_signaling_state", kWorker, &host_signaling_state},
    {"ui_breadcrumb", kWorker, &ui_breadcrumb},
    // Remote-session engine
    {"chat_drain_outbox", kImmediate, &session::chat_drain_outbox},
    {"chat_drain_pending", kImmediate, &session::chat_drain_pending},
    {"chat_relay_in", kImmediate, &session::chat_relay_in},
    {"chat_send", kImmediate, &session::chat_send},
    {"chat_set_title", kImmediate, &session::chat_set_title, {}, {}, kChat},
    {"chat_keep_on_top", kImmediate, &session::chat_keep_on_top, {}, {}, kChat},
    {"close_safety_window", kImmediate, &session::close_safety_window, {}, {}, kSafety},
    {"close_webrtc", kImmediate, &session::close_webrtc},
    {"create_webrtc_answer", kImmediate, &session::create_webrtc_answer},
    {"create_webrtc_offer", kImmediate, &session::create_webrtc_offer},
    {"get_webrtc_config", kImmediate, &session::get_webrtc_config},
    {"get_webrtc_connection_state", kImmediate, &session::get_webrtc_connection_state},
    {"get_webrtc_ice_state", kImmediate, &session::get_webrtc_ice_state},
    {"get_webrtc_stats", kImmediate, &session::get_webrtc_stats},
    {"init_webrtc", kImmediate, &session::init_webrtc},
    {"is_webrtc_connected", kImmediate, &session::is_webrtc_connected},
    {"is_webrtc_data_channel_ready", kImmediate, &session::is_webrtc_data_channel_ready},
    {"jit_arm", kImmediate, &session::jit_arm},
    {"jit_disarm", kImmediate, &session::jit_disarm},
    {"jit_status", kImmediate, &session::jit_status},
    {"open_chat_window", kBrowser, &session::open_chat_window, {}, {}, kChatShown},
    {"open_safety_window", kBrowser, &session::open_safety_window, {}, {}, kSafetyShown},
    {"safety_dismiss", kImmediate, &session::safety_dismiss},
    {"safety_drain_dismissed", kImmediate, &session::safety_drain_dismissed},
    {"safety_pull", kImmediate, &session::safety_pull},
    {"safety_push", kImmediate, &session::safety_push},
    {"set_guest_revoke_info", kImmediate, &session::set_guest_revoke_info},
    {"set_webrtc_data_channel_ready", kImmediate, &session::set_webrtc_data_channel_ready},
    {"set_webrtc_session", kImmediate, &session::set_webrtc_session},
    {"update_turn_servers", kImmediate, &session::update_turn_servers},
    {"update_webrtc_connection_state", kImmediate, &session::update_webrtc_connection_state},
    {"update_webrtc_ice_state", kImmediate, &session::update_webrtc_ice_state},
    // Screen capture, video encoding and screen overlays
    {"capture_frame", kWorker, &capture::capture_frame},
    {"capture_frame_jpeg", kWorker, &capture::capture_frame_jpeg},
    {"capture_frame_jpeg_bin", kWorker, &capture::capture_frame_jpeg_bin},
    {"cursor_diag_log", kBlocking, &input::cursor_diag_log},
    {"encode_frame", kImmediate, &capture::encode_frame},
    {"gdm_auto_grant_available", kBlocking, &gdm_autogrant::gdm_auto_grant_available},
    {"gdm_spike_is_enabled", kBlocking, &gdm_spike::gdm_spike_is_enabled},
    {"gdm_spike_marker_text", kBlocking, &gdm_spike::gdm_spike_marker_text},
    {"gdm_spike_set_offscreen", kBrowser, &gdm_spike::gdm_spike_set_offscreen},
    {"get_available_hardware_encoders", kImmediate, &capture::get_available_hardware_encoders},
    {"get_display_info", kWorker, &capture::get_display_info},
    {"get_encoder_config", kImmediate, &capture::get_encoder_config},
    {"get_encoder_stats", kImmediate, &capture::get_encoder_stats},
    {"get_mouse_position", kWorker, &capture::get_mouse_position},
    {"init_capture", kWorker, &init_capture},
    {"init_encoder", kImmediate, &capture::init_encoder},
    {"is_input_desktop_secure", kImmediate, &capture::is_input_desktop_secure},
    {"is_secure_desktop_active", kImmediate, &capture::is_secure_desktop_active},
    {"is_session_locked", kImmediate, &capture::is_session_locked},
    {"list_displays", kWorker, &capture::list_displays},
    {"select_display", kWorker, &capture::select_display},
    {"set_annotations", kBlocking, &capture::set_annotations, kOverlayAnnotations},
    {"set_black_screen", kBlocking, &capture::set_black_screen, kOverlayBlackScreen},
    {"set_watermark", kBlocking, &capture::set_watermark, kOverlayWatermark},
    {"start_capture", kImmediate, &capture::start_capture},
    {"start_encoder", kImmediate, &capture::start_encoder},
    {"stop_capture", kWorker, &capture::stop_capture},
    {"stop_encoder", kImmediate, &capture::stop_encoder},
    // Remote input and clipboard
    {"clip_files_dir", kBlocking, &input::clip_files_dir},
    {"clip_probe", kBlocking, &input::clip_probe},
    {"clipboard_sequence", kWorker, &input::clipboard_sequence},
    {"diagnose_input_target", kWorker, &input::diagnose_input_target},
    {"get_clipboard_content", kBlocking, &input::get_clipboard_content},
    {"get_clipboard_file_list", kBlocking, &input::get_clipboard_file_list},
    {"get_clipboard_image_png", kBlocking, &input::get_clipboard_image_png},
    {"get_clipboard_text", kBlocking, &input::get_clipboard_text},
    {"inject_text", kImmediate, &input::inject_text},
    {"is_clipboard_monitoring", kImmediate, &input::is_clipboard_monitoring},
    {"is_key_pressed", kWorker, &input::is_key_pressed},
    {"is_text_input_focused", kImmediate, &input::is_text_input_focused},
    {"lock_workstation", kBlocking, &input::lock_workstation},
    {"release_all_keys", kImmediate, &input::release_all_keys},
    {"send_keyboard_input", kImmediate, &input::send_keyboard_input},
    {"send_mouse_input", kImmediate, &input::send_mouse_input},
    {"send_sas", kImmediate, &input::send_sas},
    {"set_clipboard_files", kBlocking, &input::set_clipboard_files},
    {"set_clipboard_image", kImmediate, &input::set_clipboard_image},
    {"set_clipboard_image_png", kBlocking, &input::set_clipboard_image_png},
    {"set_clipboard_text", kBlocking, &input::set_clipboard_text},
    {"start_clipboard_monitor", kImmediate, &input::start_clipboard_monitor},
    {"start_input_diagnostics", kImmediate, &input::start_input_diagnostics},
    {"stop_clipboard_monitor", kImmediate, &input::stop_clipboard_monitor},
    {"sync_remote_clipboard", kBlocking, &input::sync_remote_clipboard},
    // Audio capture and encoding
    {"capture_audio_frame", kImmediate, &audio::capture_audio_frame},
    {"encode_audio_frame", kImmediate, &audio::encode_audio_frame},
    {"get_audio_config", kImmediate, &audio::get_audio_config},
    {"get_audio_state", kImmediate, &audio::get_audio_state},
    {"get_audio_stats", kImmediate, &audio::get_audio_stats},
    {"get_opus_encoder_config", kImmediate, &audio::get_opus_encoder_config},
    {"get_opus_encoder_stats", kImmediate, &audio::get_opus_encoder_stats},
    // A stop keeps its place behind the openings the page asked for before it.
    {"init_audio", kBlocking, &audio::init_audio, {"audio", ""}},
    {"init_opus_encoder", kImmediate, &audio::init_opus_encoder},
    {"list_audio_devices", kImmediate, &audio::list_audio_devices},
    {"pause_audio_capture", kImmediate, &audio::pause_audio_capture},
    {"reset_audio_stats", kImmediate, &audio::reset_audio_stats},
    {"reset_opus_encoder_stats", kImmediate, &audio::reset_opus_encoder_stats},
    {"resume_audio_capture", kImmediate, &audio::resume_audio_capture},
    {"start_audio_capture", kImmediate, &audio::start_audio_capture},
    {"stop_audio_capture", kBlocking, &audio::stop_audio_capture, {"audio", ""}},
    {"stop_opus_encoder", kImmediate, &audio::stop_opus_encoder},
    // File transfer, saved files and encrypted recordings
    {"append_recording_chunk", kBlocking, &files::append_recording_chunk, kRecording},
    {"cancel_file_transfer", kImmediate, &files::cancel_file_transfer},
    {"cancel_recording", kBlocking, &files::cancel_recording, kRecording},
    {"cleanup_transfers", kImmediate, &files::cleanup_transfers},
    {"complete_file_transfer", kImmediate, &files::complete_file_transfer},
    {"create_directory", kBlocking, &files::create_directory},
    {"decrypt_recording", kBlocking, &files::decrypt_recording},
    {"fail_file_transfer", kImmediate, &files::fail_file_transfer},
    {"finish_recording", kBlocking, &files::finish_recording, kRecording},
    {"ft_abort_write", kBlocking, &files::ft_abort_write, kTransfer},
    {"ft_close_write", kBlocking, &files::ft_close_write, kTransfer},
    {"ft_discard_partial", kBlocking, &files::ft_discard_partial},
    {"ft_find_partial", kBlocking, &files::ft_find_partial},
    {"ft_open_write", kBlocking, &files::ft_open_write, kTransfer},
    {"ft_read_chunk", kBlocking, &transfer_chunk<&files::ft_read_chunk>, kFileRead},
    {"ft_suspend_write", kBlocking, &files::ft_suspend_write, kTransfer},
    {"ft_write_chunk", kBlocking, &transfer_chunk<&files::ft_write_chunk>, kTransfer},
    {"ft_write_intake", kBlocking, &write_intake, kTransfer},
    {"get_active_transfers", kImmediate, &files::get_active_transfers},
    {"get_desktop_directory", kBlocking, &files::get_desktop_directory},
    {"get_download_directory", kBlocking, &files::get_download_directory},
    {"get_file_info", kBlocking, &files::get_file_info},
    {"get_home_directory", kBlocking, &files::get_home_directory},
    {"get_tlp_logs_directory", kBlocking, &files::get_tlp_logs_directory},
    {"get_transfer_progress", kImmediate, &files::get_transfer_progress},
    {"hash_file_sha256", kBlocking, &files::hash_file_sha256},
    {"list_directory", kBlocking, &files::list_directory},
    {"list_drives", kBlocking, &files::list_drives},
    {"open_external_url", kBlocking, &files::open_external_url},
    {"path_exists", kBlocking, &files::path_exists},
    {"pick_installer_file", kBlocking, &files::pick_installer_file},
    {"print_qr_png", kBlocking, &files::print_qr_png},
    {"process_file_chunk", kImmediate, &files::process_file_chunk},
    {"reveal_in_explorer", kBlocking, &files::reveal_in_explorer},
    {"save_qr_png", kBlocking, &files::save_qr_png},
    {"save_screenshot", kBlocking, &files::save_screenshot},
    {"save_text_file", kBlocking, &files::save_text_file},
    {"start_file_transfer", kImmediate, &files::start_file_transfer},
    {"start_recording", kBlocking, &files::start_recording, kRecording},
    // Remote administration tools
    {"collect_inventory", kBlocking, &admin::collect_inventory},
    {"collect_telemetry", kBlocking, &admin::collect_telemetry},
    {"get_live_stats_snapshot", kBlocking, &admin::get_live_stats_snapshot},
    {"pm_kill_process", kBlocking, &admin::pm_kill_process},
    {"pm_list_processes", kBlocking, &admin::pm_list_processes},
    {"pm_list_services", kBlocking, &admin::pm_list_services},
    {"pm_service_action", kBlocking, &admin::pm_service_action, {}, kServiceChange},
    {"pm_service_startup", kBlocking, &admin::pm_service_startup, {}, kServiceChange},
    {"term_close", kImmediate, &admin::term_close},
    {"term_open", kBlocking, &admin::term_open},
    {"term_resize", kImmediate, &admin::term_resize},
    {"term_write", kBlocking, &admin::term_write, kTerminalInput},
    {"wake_get_local_ips", kImmediate, &admin::wake_get_local_ips},
    {"wake_get_local_macs", kBlocking, &admin::wake_get_local_macs},
    {"wake_send_magic_packet", kBlocking, &admin::wake_send_magic_packet, {}, kWake},
    {"warm_cpu_temp", kImmediate, &supervisor::warm_cpu_temp},
    // Supervisor link, privileged requests, pre-login host and enrolment
    {"approve_uac", kBlocking, &supervisor::approve_uac},
    {"audit_session_event", kBlocking, &supervisor::audit_session_event, kSessionAudit},
    {"audit_uac_action", kBlocking, &supervisor::audit_uac_action},
    {"auth_store_load", kBlocking, &supervisor::auth_store_load, {"auth-store", ""}},
    {"auth_store_save", kBlocking, &supervisor::auth_store_save, {"auth-store", ""}},
    {"client_station_clear", kBlocking, &supervisor::client_station_clear},
    {"client_station_consume_code", kBlocking, &supervisor::client_station_consume_code},
    {"client_station_dismiss_code_error", kBlocking,
     &supervisor::client_station_dismiss_code_error},
    {"client_station_enroll", kBlocking, &supervisor::client_station_enroll},
    {"client_station_refresh", kBlocking, &supervisor::client_station_refresh},
    {"client_station_status", kBlocking, &supervisor::client_station_status},
    {"decline_uac", kBlocking, &supervisor::decline_uac},
    {"disarm_prelogin_host", kBlocking, &supervisor::disarm_prelogin_host},
    {"get_prelogin_state", kBlocking, &supervisor::get_prelogin_state},
    {"install_approved_app", kBlocking, &supervisor::install_approved_app, {}, kInstall},
    {"is_uac_prompt_active", kBlocking, &supervisor::is_uac_prompt_active},
    {"query_auto_login", kBlocking, &supervisor::query_auto_login},
    {"read_session_audit_log", kBlocking, &supervisor::read_session_audit_log},
    {"request_reboot", kBlocking, &supervisor::request_reboot},
    {"run_approved_script", kBlocking, &supervisor::run_approved_script, {}, kScript},
    {"secure_opt_in_disable", kBlocking, &supervisor::secure_opt_in_disable},
    {"secure_opt_in_state", kBlocking, &supervisor::secure_opt_in_state},
    {"set_signaling_released", kBlocking, &supervisor::set_signaling_released},
    {"technician_session_clear", kImmediate, &supervisor::technician_session_clear},
    {"technician_session_get", kImmediate, &supervisor::technician_session_get},
    {"technician_session_set", kBrowser, &supervisor::technician_session_set},
    {"write_prelogin_config", kBlocking, &supervisor::write_prelogin_config},
    // Technician session windows
    {"session_window_claim", kImmediate, &session_windows::session_window_claim},
    {"session_window_is_visible", kImmediate, &session_windows::session_window_is_visible,
     {}, {}, kSlotWindow},
    {"session_window_open", kBrowser, &session_windows::session_window_open, {}, {},
     kEveryWindow},
    {"session_window_release", kImmediate, &session_windows::session_window_release, {}, {},
     kSlotWindow},
    {"session_window_set_close_guard", kImmediate,
     &session_windows::session_window_set_close_guard},
    {"session_window_set_ended", kImmediate, &session_windows::session_window_set_ended},
    {"session_window_set_title", kImmediate, &session_windows::session_window_set_title,
     {}, {}, kSlotWindow},
    {"session_window_take_close_request", kImmediate,
     &session_windows::session_window_take_close_request},
    {"session_window_update_target", kImmediate, &session_windows::session_window_update_target},
    {"session_windows_active_count", kImmediate, &session_windows::session_windows_active_count},
    {"session_windows_release_all", kImmediate,
     &session_windows::session_windows_release_all, {}, {}, kEveryWindow},
    {"session_windows_show_all", kBrowser, &session_windows::session_windows_show_all, {},
     {}, kEveryWindow},
}});

constexpr bool names_are_unique_and_fit() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].name.size() > kLongestName) return false;
    if (i > 0 && kTable[i].name == kTable[i - 1].name) return false;
  }
  return true;
}
static_assert(names_are_unique_and_fit());

// For each name length, the rows [first, last) of that length.
struct Group {
  std::size_t first = 0;
  std::size_t last = 0;
};

constexpr std::array<Group, kLongestName + 1> group_by_length() {
  std::array<Group, kLongestName + 1> groups{};
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    Group& g = groups[kTable[i].name.size()];
    if (g.first == g.last) g.first = i;
    g.last = i + 1;
  }
  return groups;
}

constexpr auto kGroups = group_by_length();

}  // namespace

std::span<const Command> command_table() {
  return kTable;
}

const Command* find_command(std::string_view name) {
  if (name.size() >= kGroups.size()) return nullptr;
  const Group g = kGroups[name.size()];
  const auto first = kTable.begin() + g.first;
  const auto last = kTable.begin() + g.last;
  const auto it = std::lower_bound(first, last, name,
                                   [](const Command& c, std::string_view n) { return c.name < n; });
  return (it != last && it->name == name) ? &*it : nullptr;
}

std::string not_available_text(std::string_view command) {
  return fmt::format("La commande {} n'est pas disponible dans cette version du programme.",
                     command);
}

void not_built(framework::Invocation inv) {
  command::reply_error(inv, not_available_text(inv.command()));
}

}  // namespace shell
