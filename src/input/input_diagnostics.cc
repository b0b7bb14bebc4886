#include "input/input_diagnostics.h"

#include <unistd.h>

#include <chrono>
#include <system_error>

#include "command/args.h"
#include "command/reply.h"
#include "input/hid_runtime.h"
#include "input/token_integrity.h"
#include "platform/data_dirs.h"
#include "platform/log.h"
#include "platform/machine_files.h"

namespace input {
namespace {

constexpr int kFreezeSamples = 6;
constexpr std::chrono::milliseconds kFreezePause{40};
constexpr int kL07Samples = 30;
constexpr std::chrono::milliseconds kL07Pause{2000};

std::string report_tail(const InputTargetReport& r) {
  return fmt::format("HOST pid={} {} | FG pid={} \"{}\" {} | curseur=({},{}) | {}", r.host_pid,
                     r.host_integrity, r.fg_pid, r.fg_title, r.fg_integrity, r.cursor_x, r.cursor_y,
                     r.verdict);
}

}  // namespace

std::string integrity_level_name(std::optional<std::uint32_t> rid) {
  if (!rid) return "illisible";
  if (*rid < 0x1000) return "Untrusted";
  if (*rid < 0x2000) return "Low";
  if (*rid < 0x3000) return "Medium";
  if (*rid < 0x4000) return "High";
  return "System+";
}

std::string input_target_verdict(std::optional<std::uint32_t> host,
                                 std::optional<std::uint32_t> window) {
  if (!host || !window) return "integrite illisible (host ou fenetre) — inconclusif";
  const std::string host_name = integrity_level_name(host);
  const std::string window_name = integrity_level_name(window);
  if (*host < *window) {
    return fmt::format(
        "UIPI PROBABLE — fenetre {} > HOST {} : input injecte abandonne (§7.1 garantir HOST High)",
        window_name, host_name);
  }
  if (*host == *window) {
    return fmt::format(
        "egalite d'integrite ({}) — injecteur >= cible : UIPI n'abandonne PAS l'injection (input "
        "OK cote integrite ; egalite High==High prouvee en live)",
        host_name);
  }
  return fmt::format(
      "HOST {} > fenetre {} : integrite superieure, UIPI n'abandonne pas — si l'input echoue, "
      "piste ciblage (§7.3)",
      host_name, window_name);
}

std::string_view freeze_verdict(std::uint64_t injections, bool still) {
  if (injections == 0) {
    return still ? "curseur COLLE au meme pixel sans aucune injection — gel reel (aucune source "
                   "concurrente detectee)"
                 : "SOURCE CONCURRENTE PROUVEE — le curseur bouge alors qu'AUCUNE injection n'a "
                   "eu lieu (souris physique/touchpad/pilote cote HOTE)";
  }
  return still ? "curseur IMMOBILE alors que des injections tombaient — blocage confirme"
               : "non concluant — des injections ont eu lieu pendant l'echantillonnage (le "
                 "mouvement peut venir de nous)";
}

DiagnosticsFolders system_diagnostics_folders() {
  DiagnosticsFolders folders;
  const std::filesystem::path machine = get_machine_data_dir();
  const std::filesystem::path user = get_user_data_dir();
  if (!machine.empty()) folders.marker_folders.push_back(machine);
  if (!user.empty()) folders.marker_folders.push_back(user);
  folders.log_folder = user.empty() ? machine : user;
  return folders;
}

std::optional<std::filesystem::path> find_marker(const std::vector<std::filesystem::path>& folders,
                                                 std::string_view marker) {
  for (const std::filesystem::path& folder : folders) {
    std::filesystem::path candidate = folder / marker;
    if (machine_marker_set(candidate, FileOwner::RootOrUser)) return candidate;
  }
  return std::nullopt;
}

HostIntegrity read_host_integrity() {
  return {static_cast<std::uint32_t>(::getpid()), read_token_integrity_rid(open_own_token())};
}

InputDiagnostics::InputDiagnostics(DesktopInspector& inspector, Clock& clock,
                                   DiagnosticsFolders folders, HostIntegrity host)
    : inspector_(inspector), clock_(clock), folders_(std::move(folders)), host_(host) {}

bool InputDiagnostics::armed() {
  std::call_once(armed_once_, [this] {
    if (!find_marker(folders_.marker_folders, kCursorDiagMarker)) return;
    append_cursor_freeze_log(fmt::format(
        "sonde d'injection ARMEE — HOST injecteur integrite={} — survolez le X pour reproduire ; "
        "seuls les ecarts cible/obtenu sont journalises",
        integrity_level_name(host_.rid)));
    armed_ = true;
  });
  return armed_;
}

CursorPoint InputDiagnostics::read_cursor_position() {
  return inspector_.cursor_position().value_or(CursorPoint{});
}

WindowDescription InputDiagnostics::describe_window_at(CursorPoint point) {
  return inspector_.describe_window_at(point);
}

std::string InputDiagnostics::describe_cursor_clip() {
  // X11 cannot confine the cursor the way a clip rectangle does; a pointer grab's confinement
  // cannot be read back by another client.
  return "clip=aucun";
}

void InputDiagnostics::append_cursor_freeze_log(std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(folders_.log_folder, ec);
  const std::string line = fmt::format("[{}] {}\n", clock_.now_ms(), text);
  if (auto fd =
          open_machine_file_for_writing(folders_.log_folder / kCursorFreezeLogName, true, 0600)) {
    // One write per line: lines written at the same time from several threads never mix.
    [[maybe_unused]] const ssize_t written = ::write(fd->get(), line.data(), line.size());
  }
  hostlog::warn(kDiagLog, "[cursor-diag] {}", text);
}

WindowHang InputDiagnostics::window_at_hangs(CursorPoint point) {
  return inspector_.window_at_hangs(point);
}

WindowHang InputDiagnostics::foreground_hangs() {
  return inspector_.foreground_hangs();
}

void InputDiagnostics::note_probed_move() {
  probed_moves_.fetch_add(1);
}

void InputDiagnostics::start_freeze_diagnosis() {
  if (freeze_running_.exchange(true)) return;
  std::lock_guard lock(threads_mu_);
  try {
    freeze_thread_ =
        NamedThread("cursor-freeze", [this](std::stop_token) { diagnose_cursor_freeze(); });
  } catch (const std::system_error& e) {
    freeze_running_.store(false);
    hostlog::warn(kDiagLog, "diagnostic de gel non démarré : {}", e.what());
  }
}

void InputDiagnostics::diagnose_cursor_freeze() {
  const std::uint64_t before = probed_moves_.load();
  std::vector<CursorPoint> samples;
  for (int i = 0; i < kFreezeSamples; ++i) {
    if (i > 0) clock_.sleep_for(kFreezePause);
    samples.push_back(read_cursor_position());
  }
  const std::uint64_t after = probed_moves_.load();
  const std::uint64_t injections = after > before ? after - before : 0;
  const bool still = samples.front() == samples.back();
  std::string trajectory;
  for (const CursorPoint& p : samples) {
    if (!trajectory.empty()) trajectory += " -> ";
    trajectory += fmt::format("({},{})", p.x, p.y);
  }
  append_cursor_freeze_log(fmt::format(
      "trajectoire post-blocage ({} points / {} ms, injections pendant la mesure={}): {} | {}",
      kFreezeSamples, kFreezePause.count(), injections, trajectory,
      freeze_verdict(injections, still)));
  freeze_running_.store(false);
}

InputTargetReport InputDiagnostics::diagnose_input_target_body() {
  InputTargetReport r;
  r.host_pid = host_.pid;
  r.host_integrity_rid = host_.rid.value_or(0);
  r.host_integrity = integrity_level_name(host_.rid);
  std::optional<std::uint32_t> fg_rid;
  if (auto fg = inspector_.foreground_window()) {
    r.fg_pid = fg->pid;
    r.fg_title = std::move(fg->title);
    if (fg->pid != 0) fg_rid = fg->integrity_rid;
  }
  r.fg_integrity_rid = fg_rid.value_or(0);
  r.fg_integrity = integrity_level_name(fg_rid);
  const CursorPoint cursor = read_cursor_position();
  r.cursor_x = cursor.x;
  r.cursor_y = cursor.y;
  r.verdict = input_target_verdict(host_.rid, fg_rid);
  return r;
}

InputTargetReport InputDiagnostics::diagnose_input_target() {
  InputTargetReport r = diagnose_input_target_body();
  hostlog::warn(kDiagLog, "[L07-diag] {}", report_tail(r));
  return r;
}

void InputDiagnostics::start_input_diagnostics() {
  if (!find_marker(folders_.marker_folders, kL07DiagMarker)) return;
  if (sampling_.exchange(true)) {
    hostlog::info(kDiagLog, "[L07-diag] echantillonnage deja en cours — ignore");
    return;
  }
  std::lock_guard lock(threads_mu_);
  try {
    sampler_thread_ =
        NamedThread("l07-diag", [this](std::stop_token stop) { sample_l07_diag(stop); });
  } catch (const std::system_error& e) {
    sampling_.store(false);
    hostlog::warn(kDiagLog, "[L07-diag] échantillonnage non démarré : {}", e.what());
  }
}

void InputDiagnostics::sample_l07_diag(std::stop_token stop) {
  hostlog::warn(kDiagLog, "[L07-diag] demarrage echantillonnage (~60s, install interactive)");
  for (int i = 0; i < kL07Samples && !stop.stop_requested(); ++i) {
    hostlog::warn(kDiagLog, "[L07-diag] #{} {}", i, report_tail(diagnose_input_target_body()));
    clock_.sleep_for(kL07Pause);
  }
  hostlog::warn(kDiagLog, "[L07-diag] fin echantillonnage");
  sampling_.store(false);
}

void InputDiagnostics::cursor_diag_log(std::string_view message) {
  if (armed()) append_cursor_freeze_log(fmt::format("[hote-js] {}", message));
}

void start_input_diagnostics(framework::Invocation inv) {
  auto* input = input_service(inv);
  if (input == nullptr) return;
  input->diagnostics().start_input_diagnostics();
  command::reply(inv, nullptr);
}

void diagnose_input_target(framework::Invocation inv) {
  auto* input = input_service(inv);
  if (input == nullptr) return;
  command::reply(inv, input->diagnostics().diagnose_input_target());
}

void cursor_diag_log(framework::Invocation inv) {
  command::Args args(inv);
  auto message = args.required<std::string>("message");
  if (!message) return;
  auto* input = input_service(inv);
  if (input == nullptr) return;
  input->diagnostics().cursor_diag_log(*message);
  command::reply(inv, nullptr);
}

}  // namespace input
