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
#include "capture/gdm_autogrant.h"
#include "capture/gdm_spike_commands.h"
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
#include "session/guest_revoke_info.h"
#include "session/jit_commands.h"
#include "session/safety_commands.h"
#include "session/webrtc_commands.h"
#include "session_windows/session_window_commands.h"
#include "shell/host_state.h"
#include "shell/init_capture.h"
#include "shell/main_window.h"
#include "shell/ui_health_commands.h"
#include "supervisor/auth_store.h"
#include "supervisor/auto_login.h"
#include "supervisor/client_station_ops.h"
#include "supervisor/client_station_status.h"
#include "supervisor/cpu_temp.h"
#include "supervisor/install_app.h"
#include "supervisor/prelogin_provision.h"
#include "supervisor/reboot.h"
#include "supervisor/run_script.h"
#include "supervisor/secure_opt_in.h"
#include "supervisor/session_audit.h"
#include "supervisor/technician_session.h"
#include "supervisor/uac.h"

namespace shell {
namespace {

constexpr CommandKind kSync = CommandKind::Sync;
constexpr CommandKind kAsync = CommandKind::Async;

constexpr std::size_t kCommandCount = 212;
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
    {"get_machine_id", kSync, &get_machine_id},
    {"get_machine_info", kSync, &get_machine_info},
    {"get_status", kSync, &get_status},
    {"start_service", kSync, &start_service},
    {"stop_service", kSync, &stop_service},
    {"log_frontend", kSync, &log_frontend},
    {"set_active_viewers", kSync, &set_active_viewers},
    {"take_close_confirm_pending", kSync, &take_close_confirm_pending},
    {"show_window", kSync, &show_window},
    {"hide_main_window", kSync, &hide_main_window},
    {"minimize_main_window", kSync, &minimize_main_window},
    {"main_window_is_visible", kSync, &main_window_is_visible},
    {"set_host_capture_window", kSync, &set_host_capture_window},
    {"set_window_fullscreen", kSync, &set_window_fullscreen},
    {"ui_heartbeat", kAsync, &ui_heartbeat},
    {"host_signaling_state", kAsync, &host_signaling_state},
    {"ui_breadcrumb", kAsync, &ui_breadcrumb},
    // Remote-session engine
    {"chat_drain_outbox", kSync, &session::chat_drain_outbox},
    {"chat_drain_pending", kSync, &session::chat_drain_pending},
    {"chat_relay_in", kSync, &session::chat_relay_in},
    {"chat_send", kSync, &session::chat_send},
    {"chat_set_title", kSync, &session::chat_set_title},
    {"close_safety_window", kSync, &session::close_safety_window},
    {"close_webrtc", kSync, &session::close_webrtc},
    {"create_webrtc_answer", kSync, &session::create_webrtc_answer},
    {"create_webrtc_offer", kSync, &session::create_webrtc_offer},
    {"get_webrtc_config", kSync, &session::get_webrtc_config},
    {"get_webrtc_connection_state", kSync, &session::get_webrtc_connection_state},
    {"get_webrtc_ice_state", kSync, &session::get_webrtc_ice_state},
    {"get_webrtc_stats", kSync, &session::get_webrtc_stats},
    {"init_webrtc", kSync, &session::init_webrtc},
    {"is_webrtc_connected", kSync, &session::is_webrtc_connected},
    {"is_webrtc_data_channel_ready", kSync, &session::is_webrtc_data_channel_ready},
    {"jit_arm", kSync, &session::jit_arm},
    {"jit_disarm", kSync, &session::jit_disarm},
    {"jit_status", kSync, &session::jit_status},
    {"open_chat_window", kSync, &session::open_chat_window},
    {"open_safety_window", kSync, &session::open_safety_window},
    {"safety_dismiss", kSync, &session::safety_dismiss},
    {"safety_drain_dismissed", kSync, &session::safety_drain_dismissed},
    {"safety_pull", kSync, &session::safety_pull},
    {"safety_push", kSync, &session::safety_push},
    {"set_guest_revoke_info", kSync, &session::set_guest_revoke_info},
    {"set_webrtc_data_channel_ready", kSync, &session::set_webrtc_data_channel_ready},
    {"set_webrtc_session", kSync, &session::set_webrtc_session},
    {"update_turn_servers", kSync, &session::update_turn_servers},
    {"update_webrtc_connection_state", kSync, &session::update_webrtc_connection_state},
    {"update_webrtc_ice_state", kSync, &session::update_webrtc_ice_state},
    // Screen capture, video encoding and screen overlays
    {"capture_frame", kAsync, &capture::capture_frame},
    {"capture_frame_jpeg", kAsync, &capture::capture_frame_jpeg},
    {"capture_frame_jpeg_bin", kAsync, &capture::capture_frame_jpeg_bin},
    {"cursor_diag_log", kSync, &input::cursor_diag_log},
    {"encode_frame", kSync, &capture::encode_frame},
    {"gdm_auto_grant_available", kSync, &gdm_autogrant::gdm_auto_grant_available},
    {"gdm_spike_is_enabled", kSync, &gdm_spike::gdm_spike_is_enabled},
    {"gdm_spike_marker_text", kSync, &gdm_spike::gdm_spike_marker_text},
    {"gdm_spike_set_offscreen", kSync, &gdm_spike::gdm_spike_set_offscreen},
    {"get_available_hardware_encoders", kSync, &capture::get_available_hardware_encoders},
    {"get_display_info", kSync, &capture::get_display_info},
    {"get_encoder_config", kSync, &capture::get_encoder_config},
    {"get_encoder_stats", kSync, &capture::get_encoder_stats},
    {"get_mouse_position", kSync, &capture::get_mouse_position},
    {"init_capture", kSync, &init_capture},
    {"init_encoder", kSync, &capture::init_encoder},
    {"is_input_desktop_secure", kSync, &capture::is_input_desktop_secure},
    {"is_secure_desktop_active", kSync, &capture::is_secure_desktop_active},
    {"is_session_locked", kSync, &capture::is_session_locked},
    {"list_displays", kSync, &capture::list_displays},
    {"select_display", kSync, &capture::select_display},
    {"set_annotations", kAsync, &capture::set_annotations},
    {"set_black_screen", kAsync, &capture::set_black_screen},
    {"set_watermark", kAsync, &capture::set_watermark},
    {"start_capture", kSync, &capture::start_capture},
    {"start_encoder", kSync, &capture::start_encoder},
    {"stop_capture", kSync, &capture::stop_capture},
    {"stop_encoder", kSync, &capture::stop_encoder},
    // Remote input and clipboard
    {"clip_files_dir", kSync, &input::clip_files_dir},
    {"clip_probe", kAsync, &input::clip_probe},
    {"clipboard_sequence", kSync, &input::clipboard_sequence},
    {"diagnose_input_target", kAsync, &input::diagnose_input_target},
    {"get_clipboard_content", kAsync, &input::get_clipboard_content},
    {"get_clipboard_file_list", kAsync, &input::get_clipboard_file_list},
    {"get_clipboard_image_png", kAsync, &input::get_clipboard_image_png},
    {"get_clipboard_text", kAsync, &input::get_clipboard_text},
    {"inject_text", kSync, &input::inject_text},
    {"is_clipboard_monitoring", kSync, &input::is_clipboard_monitoring},
    {"is_key_pressed", kSync, &input::is_key_pressed},
    {"is_text_input_focused", kSync, &input::is_text_input_focused},
    {"lock_workstation", kAsync, &input::lock_workstation},
    {"release_all_keys", kSync, &input::release_all_keys},
    {"send_keyboard_input", kSync, &input::send_keyboard_input},
    {"send_mouse_input", kSync, &input::send_mouse_input},
    {"send_sas", kSync, &input::send_sas},
    {"set_clipboard_files", kAsync, &input::set_clipboard_files},
    {"set_clipboard_image", kSync, &input::set_clipboard_image},
    {"set_clipboard_image_png", kAsync, &input::set_clipboard_image_png},
    {"set_clipboard_text", kAsync, &input::set_clipboard_text},
    {"start_clipboard_monitor", kSync, &input::start_clipboard_monitor},
    {"start_input_diagnostics", kSync, &input::start_input_diagnostics},
    {"stop_clipboard_monitor", kSync, &input::stop_clipboard_monitor},
    {"sync_remote_clipboard", kAsync, &input::sync_remote_clipboard},
    // Audio capture and encoding
    {"capture_audio_frame", kSync, &audio::capture_audio_frame},
    {"encode_audio_frame", kSync, &audio::encode_audio_frame},
    {"get_audio_config", kSync, &audio::get_audio_config},
    {"get_audio_state", kSync, &audio::get_audio_state},
    {"get_audio_stats", kSync, &audio::get_audio_stats},
    {"get_opus_encoder_config", kSync, &audio::get_opus_encoder_config},
    {"get_opus_encoder_stats", kSync, &audio::get_opus_encoder_stats},
    {"init_audio", kAsync, &audio::init_audio},
    {"init_opus_encoder", kSync, &audio::init_opus_encoder},
    {"list_audio_devices", kSync, &audio::list_audio_devices},
    {"pause_audio_capture", kSync, &audio::pause_audio_capture},
    {"reset_audio_stats", kSync, &audio::reset_audio_stats},
    {"reset_opus_encoder_stats", kSync, &audio::reset_opus_encoder_stats},
    {"resume_audio_capture", kSync, &audio::resume_audio_capture},
    {"start_audio_capture", kSync, &audio::start_audio_capture},
    {"stop_audio_capture", kSync, &audio::stop_audio_capture},
    {"stop_opus_encoder", kSync, &audio::stop_opus_encoder},
    // File transfer, saved files and encrypted recordings
    {"append_recording_chunk", kSync, &files::append_recording_chunk},
    {"cancel_file_transfer", kSync, &files::cancel_file_transfer},
    {"cancel_recording", kSync, &files::cancel_recording},
    {"cleanup_transfers", kSync, &files::cleanup_transfers},
    {"complete_file_transfer", kSync, &files::complete_file_transfer},
    {"create_directory", kSync, &files::create_directory},
    {"decrypt_recording", kAsync, &files::decrypt_recording},
    {"fail_file_transfer", kSync, &files::fail_file_transfer},
    {"finish_recording", kSync, &files::finish_recording},
    {"ft_abort_write", kSync, &files::ft_abort_write},
    {"ft_close_write", kSync, &files::ft_close_write},
    {"ft_discard_partial", kSync, &files::ft_discard_partial},
    {"ft_find_partial", kSync, &files::ft_find_partial},
    {"ft_open_write", kSync, &files::ft_open_write},
    {"ft_read_chunk", kSync, &files::ft_read_chunk},
    {"ft_suspend_write", kSync, &files::ft_suspend_write},
    {"ft_write_chunk", kSync, &files::ft_write_chunk},
    {"ft_write_intake", kSync, &files::ft_write_intake},
    {"get_active_transfers", kSync, &files::get_active_transfers},
    {"get_desktop_directory", kSync, &files::get_desktop_directory},
    {"get_download_directory", kSync, &files::get_download_directory},
    {"get_file_info", kSync, &files::get_file_info},
    {"get_home_directory", kSync, &files::get_home_directory},
    {"get_tlp_logs_directory", kSync, &files::get_tlp_logs_directory},
    {"get_transfer_progress", kSync, &files::get_transfer_progress},
    {"hash_file_sha256", kSync, &files::hash_file_sha256},
    {"list_directory", kSync, &files::list_directory},
    {"list_drives", kSync, &files::list_drives},
    {"open_external_url", kAsync, &files::open_external_url},
    {"path_exists", kSync, &files::path_exists},
    {"pick_installer_file", kAsync, &files::pick_installer_file},
    {"print_qr_png", kAsync, &files::print_qr_png},
    {"process_file_chunk", kSync, &files::process_file_chunk},
    {"reveal_in_explorer", kAsync, &files::reveal_in_explorer},
    {"save_qr_png", kAsync, &files::save_qr_png},
    {"save_screenshot", kSync, &files::save_screenshot},
    {"save_text_file", kSync, &files::save_text_file},
    {"start_file_transfer", kSync, &files::start_file_transfer},
    {"start_recording", kSync, &files::start_recording},
    // Remote administration tools
    {"collect_inventory", kAsync, &admin::collect_inventory},
    {"collect_telemetry", kAsync, &admin::collect_telemetry},
    {"get_live_stats_snapshot", kSync, &admin::get_live_stats_snapshot},
    {"pm_kill_process", kSync, &admin::pm_kill_process},
    {"pm_list_processes", kAsync, &admin::pm_list_processes},
    {"pm_list_services", kAsync, &admin::pm_list_services},
    {"pm_service_action", kAsync, &admin::pm_service_action},
    {"pm_service_startup", kAsync, &admin::pm_service_startup},
    {"term_close", kSync, &admin::term_close},
    {"term_open", kSync, &admin::term_open},
    {"term_resize", kSync, &admin::term_resize},
    {"term_write", kSync, &admin::term_write},
    {"wake_get_local_ips", kSync, &admin::wake_get_local_ips},
    {"wake_get_local_macs", kSync, &admin::wake_get_local_macs},
    {"wake_send_magic_packet", kAsync, &admin::wake_send_magic_packet},
    {"warm_cpu_temp", kSync, &cpu_temp::warm_cpu_temp},
    // Supervisor link, privileged requests, pre-login host and enrolment
    {"approve_uac", kAsync, &uac::approve_uac},
    {"audit_session_event", kSync, &session_audit::audit_session_event},
    {"audit_uac_action", kAsync, &session_audit::audit_uac_action},
    {"auth_store_load", kSync, &auth_store::auth_store_load},
    {"auth_store_save", kSync, &auth_store::auth_store_save},
    {"client_station_clear", kAsync, &client_station::client_station_clear},
    {"client_station_consume_code", kAsync, &client_station::client_station_consume_code},
    {"client_station_dismiss_code_error", kAsync, &client_station::client_station_dismiss_code_error},
    {"client_station_enroll", kAsync, &client_station::client_station_enroll},
    {"client_station_refresh", kAsync, &client_station::client_station_refresh},
    {"client_station_status", kSync, &client_station::client_station_status},
    {"decline_uac", kSync, &uac::decline_uac},
    {"disarm_prelogin_host", kAsync, &prelogin::disarm_prelogin_host},
    {"get_prelogin_state", kSync, &prelogin::get_prelogin_state},
    {"install_approved_app", kAsync, &install_app::install_approved_app},
    {"is_uac_prompt_active", kSync, &uac::is_uac_prompt_active},
    {"query_auto_login", kSync, &auto_login::query_auto_login},
    {"read_session_audit_log", kSync, &session_audit::read_session_audit_log},
    {"request_reboot", kAsync, &reboot::request_reboot},
    {"run_approved_script", kAsync, &run_script::run_approved_script},
    {"secure_opt_in_disable", kAsync, &secure_opt_in::secure_opt_in_disable},
    {"secure_opt_in_state", kSync, &secure_opt_in::secure_opt_in_state},
    {"set_signaling_released", kSync, &auto_login::set_signaling_released},
    {"technician_session_clear", kSync, &technician_session::technician_session_clear},
    {"technician_session_get", kSync, &technician_session::technician_session_get},
    {"technician_session_set", kSync, &technician_session::technician_session_set},
    {"write_prelogin_config", kAsync, &prelogin::write_prelogin_config},
    // Technician session windows
    {"session_window_claim", kSync, &session_windows::session_window_claim},
    {"session_window_is_visible", kSync, &session_windows::session_window_is_visible},
    {"session_window_open", kSync, &session_windows::session_window_open},
    {"session_window_release", kSync, &session_windows::session_window_release},
    {"session_window_set_close_guard", kSync, &session_windows::session_window_set_close_guard},
    {"session_window_set_ended", kSync, &session_windows::session_window_set_ended},
    {"session_window_set_title", kSync, &session_windows::session_window_set_title},
    {"session_window_take_close_request", kSync, &session_windows::session_window_take_close_request},
    {"session_window_update_target", kSync, &session_windows::session_window_update_target},
    {"session_windows_active_count", kSync, &session_windows::session_windows_active_count},
    {"session_windows_release_all", kSync, &session_windows::session_windows_release_all},
    {"session_windows_show_all", kSync, &session_windows::session_windows_show_all},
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
