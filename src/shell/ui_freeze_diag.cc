#include "shell/ui_freeze_diag.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"
#include "shell/watchdog_clock.h"

namespace ui_freeze_diag {
namespace {

std::mutex g_breadcrumb_mu;
std::deque<UiBreadcrumb> g_breadcrumbs;
std::mutex g_heartbeat_mu;
std::deque<UiHeartbeatEntry> g_heartbeats;

std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "Name:   1234 kB" → bytes.
std::uint64_t kb_field(const std::string& text, std::string_view name) {
  const auto at = text.find(std::string(name) + ":");
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + name.size() + 1, nullptr, 10) * 1024;
}

}  // namespace

std::string clip_text(std::string_view text, std::size_t n) {
  std::u32string chars = decode_utf8_lossy(text);
  const bool cut = chars.size() > n;
  if (cut) chars.resize(n);
  for (char32_t& c : chars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
  }
  std::string out = encode_utf8(chars);
  if (cut) out += "…";
  return out;
}

void record_breadcrumb(std::string_view kind, std::string_view text) {
  record_breadcrumb_at(kind, text, shell::watchdog_clock().uptime_ms());
}

void record_breadcrumb_at(std::string_view kind, std::string_view text, std::uint64_t t) {
  std::string k = clip_text(kind, 24);
  std::string x = clip_text(text, 160);
  std::lock_guard lock(g_breadcrumb_mu);
  if (!g_breadcrumbs.empty() && g_breadcrumbs.back().kind == k && g_breadcrumbs.back().text == x) {
    auto& last = g_breadcrumbs.back();
    if (last.count < std::numeric_limits<std::uint32_t>::max()) ++last.count;
    last.last_ms = t;
    return;
  }
  while (g_breadcrumbs.size() >= kBreadcrumbCapacity) g_breadcrumbs.pop_front();
  g_breadcrumbs.push_back({std::move(k), std::move(x), t, t, 1});
}

std::vector<UiBreadcrumb> breadcrumbs() {
  std::lock_guard lock(g_breadcrumb_mu);
  return {g_breadcrumbs.begin(), g_breadcrumbs.end()};
}

void record_heartbeat_entry(std::uint64_t uptime, std::string text) {
  std::lock_guard lock(g_heartbeat_mu);
  while (g_heartbeats.size() >= kHeartbeatCapacity) g_heartbeats.pop_front();
  g_heartbeats.push_back({uptime, std::move(text)});
}

std::vector<UiHeartbeatEntry> heartbeats() {
  std::lock_guard lock(g_heartbeat_mu);
  return {g_heartbeats.begin(), g_heartbeats.end()};
}

std::string format_age(std::uint64_t now, std::uint64_t at) {
  const std::uint64_t tenths = now > at ? (now - at) / 100 : 0;
  return fmt::format("-{}.{} s", tenths / 10, tenths % 10);
}

std::string format_breadcrumb_line(const UiBreadcrumb& b, std::uint64_t now) {
  std::string line = fmt::format("{} [{}] {}", format_age(now, b.last_ms), b.kind, b.text);
  if (b.count > 1) line += fmt::format(" ×{} (depuis {})", b.count, format_age(now, b.first_ms));
  return line;
}

std::optional<ProcessUsage> sample_process_usage(std::uint32_t pid,
                                                 const std::filesystem::path& proc) {
  const auto load = read_process_load(pid, proc);
  if (!load) return std::nullopt;
  static const long kTicksPerSecond = ::sysconf(_SC_CLK_TCK);
  ProcessUsage u;
  u.cpu_time_100ns = load->cpu_ticks * 10'000'000 / static_cast<std::uint64_t>(kTicksPerSecond);
  u.working_set_bytes = load->resident_bytes;
  if (const auto status = read_text(proc / std::to_string(pid) / "status")) {
    u.private_bytes = kb_field(*status, "RssAnon") + kb_field(*status, "VmSwap");
  }
  return u;
}

std::vector<std::uint32_t> collect_webview_tree(
    const std::vector<ProcessEntry>& snapshot, std::uint32_t self,
    const std::function<bool(const std::string&)>& is_browser_image) {
  std::vector<std::uint32_t> result;
  std::vector<std::uint32_t> work = {self};
  while (!work.empty()) {
    const std::uint32_t parent = work.back();
    work.pop_back();
    for (const ProcessEntry& p : snapshot) {
      if (p.parent_pid != parent || p.pid == self || !is_browser_image(p.image_name)) continue;
      if (std::ranges::find(result, p.pid) != result.end()) continue;
      result.push_back(p.pid);
      work.push_back(p.pid);
    }
  }
  return result;
}

std::string process_label(const std::optional<std::string>& command_line) {
  if (!command_line) return "?";
  std::istringstream tokens(*command_line);
  for (std::string t; tokens >> t;) {
    if (!t.starts_with("--type=")) continue;
    std::string v = t.substr(7);
    while (!v.empty() && v.front() == '"') v.erase(v.begin());
    while (!v.empty() && v.back() == '"') v.pop_back();
    return v;
  }
  return "browser";
}

std::string cpu_verdict(const std::vector<double>& shares) {
  if (shares.empty()) return "aucun renderer WebView2 trouvé";
  if (std::ranges::any_of(shares, [](double s) { return s >= 80.0; })) {
    return "un renderer tourne à plein → boucle JS ou rendu probable";
  }
  if (std::ranges::all_of(shares, [](double s) { return s < 2.0; })) {
    return "renderers à l'arrêt → blocage (attente) ou suspension probable";
  }
  return "activité partielle des renderers → ni boucle franche ni arrêt";
}

}  // namespace ui_freeze_diag
