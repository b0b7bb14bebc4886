// Freeze diagnostics: the breadcrumb ring (short traces left by the pages and by native code),
// the heartbeat ring of the main page, and the freeze report that the UI watchdog writes before
// it asks for a relaunch.
//
// Threads: record_breadcrumb and record_heartbeat_entry from any thread (one mutex per ring);
// write_freeze_report on the "ui-watchdog" thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"

namespace ui_freeze_diag {

inline constexpr std::string_view kLog = "tessaline_pro::ui_freeze_diag";
// The kind of every native breadcrumb, and the word for the native side in the report.
inline constexpr std::string_view kNativeKind = "natif";

inline constexpr std::size_t kBreadcrumbCapacity = 64;
inline constexpr std::size_t kHeartbeatCapacity = 13;

// At most `n` characters of `text`, control characters (below U+0020, U+007F..U+009F) as
// blanks, and "…" appended when something was cut.
std::string clip_text(std::string_view text, std::size_t n);

struct UiBreadcrumb {
  std::string kind;
  std::string text;
  std::uint64_t first_ms = 0;
  std::uint64_t last_ms = 0;
  std::uint32_t count = 1;
};

struct UiHeartbeatEntry {
  std::uint64_t at_ms = 0;
  std::string text;
};

// Appends to the ring, or counts a repeat of its newest entry.
void record_breadcrumb(std::string_view kind, std::string_view text);
void record_breadcrumb_at(std::string_view kind, std::string_view text, std::uint64_t uptime);
std::vector<UiBreadcrumb> breadcrumbs();

void record_heartbeat_entry(std::uint64_t uptime, std::string text);
std::vector<UiHeartbeatEntry> heartbeats();

// "-12.3 s": the age of an event at `at` seen from `now`, in tenths of seconds.
std::string format_age(std::uint64_t now, std::uint64_t at);
// "-1.0 s [main] click ×10 (depuis -9.0 s)"
std::string format_breadcrumb_line(const UiBreadcrumb& b, std::uint64_t now);

// Kernel plus user time, private memory and resident memory of a process.
struct ProcessUsage {
  std::uint64_t cpu_time_100ns = 0;
  std::uint64_t private_bytes = 0;
  std::uint64_t working_set_bytes = 0;
};
std::optional<ProcessUsage> sample_process_usage(std::uint32_t pid,
                                                 const std::filesystem::path& proc = kProcRoot);

// The browser processes below `self` (chains of browser processes only), in discovery order.
std::vector<std::uint32_t> collect_webview_tree(const std::vector<ProcessEntry>& snapshot,
                                                std::uint32_t self,
                                                const std::function<bool(const std::string&)>&
                                                    is_browser_image);

// "renderer", "gpu-process", ... from the --type= switch; "browser" without it; "?" unreadable.
std::string process_label(const std::optional<std::string>& command_line);

// The verdict over the renderers' CPU shares (percent of one core).
std::string cpu_verdict(const std::vector<double>& renderer_shares);

}  // namespace ui_freeze_diag
