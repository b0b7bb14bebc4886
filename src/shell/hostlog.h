// host.log in the per-user data folder, the start lines about the process's integrity, and the
// panic report. Called on the main thread during start-up, before any other thread exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "platform/panic.h"

namespace hostlog {

inline constexpr std::string_view kLog = "tessaline_pro::hostlog";
inline constexpr std::string_view kMainLog = "tessaline_pro";
inline constexpr std::string_view kFrontendLog = "frontend";

// Opens host.log for appending (records go to standard output when it cannot be opened),
// installs the panic report and writes the banner. Never fails.
void init_host_log();

// The process-integrity line and the "[L07]" verdict.
void log_process_integrity();

// "Untrusted", "Low", "Medium", "High" or "System+".
std::string_view integrity_label(std::uint32_t rid);

struct Line {
  Level level;
  std::string text;
  bool operator==(const Line&) const = default;
};

// The two integrity lines for an integrity RID (nothing when unreadable) and the linked RID of
// an administrator running unelevated (nothing when there is none).
std::vector<Line> integrity_lines(std::optional<std::uint32_t> rid,
                                  std::optional<std::uint32_t> linked_rid);

// The panic block, from its leading newline to its closing rule.
std::string format_panic_block(const PanicInfo& info, std::uint64_t epoch_ms,
                               std::string_view backtrace);

// The stack of the calling thread, one frame per line.
std::string capture_backtrace();

}  // namespace hostlog
