// The opt-in security features: a feature is on while its marker file exists in the machine data
// folder. This module only ever removes markers, and records each removal attempt in
// terminal.log. The command-line mode of the process entry uses these operations.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace secure_opt_in {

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
};
using RemoveOutcome = std::variant<Removed, Absent, RemoveError>;

RemoveOutcome remove_opt_in_marker(const std::filesystem::path& folder, OptInKind kind);

// Control characters and U+007F..U+009F become "_"; at most 200 characters are kept.
std::string sanitize_audit_field(std::string_view text);

// "secure-opt-in: kind={} action={} {} via={}"
std::string format_opt_in_audit(OptInKind kind, std::string_view outcome, std::string_view via);

// Appends the line to terminal.log in the machine data folder; every failure is silent.
void append_opt_in_audit_line(std::string_view line);

}  // namespace secure_opt_in
