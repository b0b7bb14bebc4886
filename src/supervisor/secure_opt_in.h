// The opt-in security features: a feature is on while its marker file exists in the machine data
// folder. This module only ever removes markers, and records each removal attempt in
// terminal.log. The command-line mode of the process entry uses these operations; when the
// program's own removal is refused, it starts itself again through pkexec in that mode.
//
// Thread: `secure_opt_in_state` on the command thread; `secure_opt_in_disable` on the
// asynchronous runtime (its removal and relaunch on the blocking pool).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/invocation.h"
#include "platform/process_runner.h"
#include "platform/result.h"

namespace supervisor {

enum class OptInKind { ApproveUac, SecureCapture };

std::optional<OptInKind> parse_opt_in_kind(std::string_view text);
std::string_view kind_name(OptInKind kind);
std::string_view marker_file_name(OptInKind kind);

// Elevated means effective uid 0 on this system.
bool is_process_elevated();

struct Removed {};
struct Absent {};
struct RemoveError {
  std::string text;  // the system's description of the failure
  int err = 0;       // its errno
};
using RemoveOutcome = std::variant<Removed, Absent, RemoveError>;

RemoveOutcome remove_opt_in_marker(const std::filesystem::path& folder, OptInKind kind);

// `enabled`: an entry of the marker's name exists; `trusted`: no marker, or a regular file of
// root (a link, or another owner's file, is not trusted).
struct MarkerState {
  bool enabled = false;
  bool trusted = true;
};
MarkerState read_opt_in_marker(const std::filesystem::path& folder, OptInKind kind);

// Starts the elevated command line and waits for its end up to the limit.
using ElevatedLauncher = std::function<Result<ProgramEnd>(const std::vector<std::string>& argv,
                                                          std::chrono::milliseconds limit)>;
inline constexpr std::chrono::milliseconds kElevatedWait{30'000};
inline constexpr std::string_view kPkexec = "/usr/bin/pkexec";

// pkexec (test builds: the program named by TLP_TEST_PKEXEC) over run_program_waiting.
ElevatedLauncher pkexec_launcher();

// Runs `pkexec <own executable> --tlp-secure-opt-in disable <kind>`: success when it exits with
// 0; "cancelled" when the authorisation was dismissed (126); otherwise "failed" with the reason
// (": délai dépassé", ": code de sortie illisible", ": code N", ": <system error>").
Result<void> relaunch_elevated_opt_in_disable(OptInKind kind, const ElevatedLauncher& launch);

// What follows the program's own removal attempt: the audit line (via "app") and the reply;
// a refusal for lack of rights goes through the elevated relaunch.
Result<void> finish_opt_in_disable(OptInKind kind, const RemoveOutcome& removal,
                                   const ElevatedLauncher& launch);

// {} → {"secureCapture":{"enabled","trusted"},"approveUac":{...}}; never fails.
void secure_opt_in_state(framework::Invocation inv);
// {kind} → null, "unknown_kind", "cancelled" or a "failed…" text.
void secure_opt_in_disable(framework::Invocation inv);

// Control characters and U+007F..U+009F become "_"; at most 200 characters are kept.
std::string sanitize_audit_field(std::string_view text);

// "secure-opt-in: kind={} action={} {} via={}"
std::string format_opt_in_audit(OptInKind kind, std::string_view outcome, std::string_view via);

// Appends the line to terminal.log in the machine data folder; every failure is silent.
void append_opt_in_audit_line(std::string_view line);

}  // namespace supervisor
