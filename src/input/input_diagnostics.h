// The opt-in input diagnostics: the cursor probe (armed by the marker cursor-diag.enable, writing
// to cursor-freeze.log), the freeze diagnosis, the integrity report of the program and of the
// foreground window with its verdict, and the L07 sampler (started while the marker
// l07-diag.enable exists). Without the markers nothing here writes anything, except
// `diagnose_input_target`, which always answers and logs.
//
// Linux: integrity is the uid band of input/token_integrity.h (root = High), and X11 has no
// readable cursor confinement, so the clip is always "clip=aucun".
//
// Thread: any. `InputDiagnostics` owns the freeze-diagnosis and sampler threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/invocation.h"
#include "input/cursor_probe.h"
#include "input/desktop_inspector.h"
#include "platform/clock.h"
#include "platform/json_codec.h"
#include "platform/named_thread.h"

namespace input {

inline constexpr std::string_view kDiagLog = "tessaline_pro::input_diagnostics";
inline constexpr std::string_view kCursorDiagMarker = "cursor-diag.enable";
inline constexpr std::string_view kL07DiagMarker = "l07-diag.enable";
inline constexpr std::string_view kCursorFreezeLogName = "cursor-freeze.log";

struct InputTargetReport {
  std::uint32_t host_pid = 0;
  std::uint32_t host_integrity_rid = 0;
  std::string host_integrity;
  std::uint32_t fg_pid = 0;
  std::string fg_title;
  std::uint32_t fg_integrity_rid = 0;
  std::string fg_integrity;
  std::int32_t cursor_x = 0;
  std::int32_t cursor_y = 0;
  std::string verdict;
};

// "Untrusted", "Low", "Medium", "High", "System+", or "illisible" without a RID.
std::string integrity_level_name(std::optional<std::uint32_t> rid);
// The UIPI verdict from the program's RID and the foreground window's.
std::string input_target_verdict(std::optional<std::uint32_t> host,
                                 std::optional<std::uint32_t> window);
// The verdict of a freeze diagnosis from the injections counted during it and whether the first
// and last samples are the same point.
std::string_view freeze_verdict(std::uint64_t injections, bool still);

// Where the diagnostics look and write: the marker folders in the order they are searched, and
// the folder of cursor-freeze.log.
struct DiagnosticsFolders {
  std::vector<std::filesystem::path> marker_folders;
  std::filesystem::path log_folder;
};
// The machine data folder, then the per-user one; the log in the per-user folder.
DiagnosticsFolders system_diagnostics_folders();

// The first folder holding the marker `marker` as a regular file of root or of this user (or a
// folder of root): another account's entry, or a link, arms nothing.
std::optional<std::filesystem::path> find_marker(const std::vector<std::filesystem::path>& folders,
                                                 std::string_view marker);

struct HostIntegrity {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> rid;
};
HostIntegrity read_host_integrity();

class InputDiagnostics final : public CursorProbe {
 public:
  InputDiagnostics(DesktopInspector& inspector, Clock& clock, DiagnosticsFolders folders,
                   HostIntegrity host);

  // The cursor probe. `armed` looks for cursor-diag.enable on its first call only.
  bool armed() override;
  CursorPoint read_cursor_position() override;
  WindowDescription describe_window_at(CursorPoint point) override;
  std::string describe_cursor_clip() override;
  void append_cursor_freeze_log(std::string_view text) override;
  WindowHang window_at_hangs(CursorPoint point) override;
  WindowHang foreground_hangs() override;
  void note_probed_move() override;
  void start_freeze_diagnosis() override;

  // The freeze diagnosis's body: six cursor samples 40 ms apart, then one verdict line.
  void diagnose_cursor_freeze();

  InputTargetReport diagnose_input_target_body();
  // Builds the report and logs its "[L07-diag]" line.
  InputTargetReport diagnose_input_target();
  // Starts the sampler when l07-diag.enable exists and none runs.
  void start_input_diagnostics();
  // The sampler's body: 30 reports 2 s apart, to the host log only.
  void sample_l07_diag(std::stop_token stop);
  // The page's counters: appended as "[hote-js] …" while the probe is armed.
  void cursor_diag_log(std::string_view message);

 private:
  DesktopInspector& inspector_;
  Clock& clock_;
  const DiagnosticsFolders folders_;
  const HostIntegrity host_;
  std::once_flag armed_once_;
  bool armed_ = false;
  std::atomic<std::uint64_t> probed_moves_{0};
  std::atomic<bool> freeze_running_{false};
  std::atomic<bool> sampling_{false};
  std::mutex threads_mu_;
  // Each is replaced only after the previous run has cleared its flag, so the join is short; at
  // destruction (the process's end) the sampler stops at its next pause, within 2 s.
  NamedThread freeze_thread_;
  NamedThread sampler_thread_;
};

// Commands, over the diagnostics of the input service (hid_runtime.h); cursor_diag_log, which
// opens the log file while the probe is armed, runs on the blocking pool.
void start_input_diagnostics(framework::Invocation inv);
void diagnose_input_target(framework::Invocation inv);
void cursor_diag_log(framework::Invocation inv);

}  // namespace input

template <>
struct jsonio::Struct<input::InputTargetReport> {
  using R = input::InputTargetReport;
  static constexpr std::string_view kName = "InputTargetReport";
  static constexpr auto kFields =
      std::tuple{jsonio::field("host_pid", &R::host_pid),
                 jsonio::field("host_integrity_rid", &R::host_integrity_rid),
                 jsonio::field("host_integrity", &R::host_integrity),
                 jsonio::field("fg_pid", &R::fg_pid),
                 jsonio::field("fg_title", &R::fg_title),
                 jsonio::field("fg_integrity_rid", &R::fg_integrity_rid),
                 jsonio::field("fg_integrity", &R::fg_integrity),
                 jsonio::field("cursor_x", &R::cursor_x),
                 jsonio::field("cursor_y", &R::cursor_y),
                 jsonio::field("verdict", &R::verdict)};
};
