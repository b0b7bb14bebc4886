#include "admin/system_report.h"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "admin/byte_size.h"
#include "admin/report_runner.h"
#include "command/reply.h"
#include "admin/char_count.h"
#include "platform/os_release.h"
#include "platform/unicode_text.h"

namespace admin {
namespace {

constexpr std::size_t kReportProcesses = 12;

// At most 25 failed units, one a line.
constexpr std::string_view kFailedUnitsQuery =
    "systemctl list-units --state=failed --no-legend --plain --no-pager 2>/dev/null | head -n 25";

// The state of the services that networking and printing rest on.
constexpr std::string_view kNetworkServicesQuery =
    R"sh(command -v systemctl >/dev/null || exit 1
for u in NetworkManager systemd-networkd systemd-resolved cups wpa_supplicant; do
  printf '%-18s %-10s %s\n' "$u" "$(systemctl is-active "$u.service" 2>/dev/null)" "$(systemctl is-enabled "$u.service" 2>/dev/null)"
done)sh";

// The 20 newest journal entries of priority warning or worse, each message with its white space
// runs folded to one blank and cut to 160 characters.
constexpr std::string_view kJournalQuery =
    R"sh(journalctl -p warning -n 20 --no-pager -o json 2>/dev/null | jq -r '
  "\(.__REALTIME_TIMESTAMP | tonumber / 1000000 | floor | todate)  \(["emerg", "alert", "crit", "err", "warning"][.PRIORITY | tonumber] // .PRIORITY)  \(.SYSLOG_IDENTIFIER // ._COMM // "?")  \(.MESSAGE | if type == "string" then . else "" end | gsub("\\s+"; " ") | .[0:160])"' 2>/dev/null)sh";

std::atomic<bool> report_busy{false};

int percent(double part, double whole) {
  return whole == 0 ? 0 : static_cast<int>(std::round(part / whole * 100.0));
}

std::uint64_t boot_seconds() {
  timespec t{};
  if (::clock_gettime(CLOCK_BOOTTIME, &t) != 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec);
}

std::optional<std::string> host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0' || !is_valid_utf8(name)) {
    return std::nullopt;
  }
  return std::string(name);
}

std::string kernel_release() {
  utsname u{};
  if (::uname(&u) != 0) return {};
  return u.release;
}

ReportFacts machine_facts() {
  ReportFacts facts;
  const auto os_release = read_os_release().value_or("");
  facts.os_name = os_release_value(os_release, "NAME").value_or("");
  facts.os_version = os_release_value(os_release, "VERSION_ID").value_or("");
  facts.kernel_release = kernel_release();
  facts.host_name = host_name();
  facts.uptime_seconds = boot_seconds();
  // The processor load over 200 ms, taken with the process table's two samples.
  const SystemRoots roots;
  const auto before = sample_process_table(roots);
  std::this_thread::sleep_for(kMeasuringInterval);
  const auto after = sample_process_table(roots);
  facts.cpu_pct = cpu_usage_percent(before.machine, after.machine);
  facts.processes = measure_processes(before, after);
  facts.memory = read_memory(roots);
  facts.volumes = read_volumes(roots);
  return facts;
}

}  // namespace

ReportSources machine_report_sources() {
  return {.facts = machine_facts,
          .run_query = [](std::string_view query) { return run_report_powershell(query); }};
}

std::string format_uptime(std::uint64_t seconds) {
  const auto d = seconds / 86400;
  const auto h = seconds % 86400 / 3600;
  const auto m = seconds % 3600 / 60;
  if (d > 0) return fmt::format("{}j {}h {}min", d, h, m);
  if (h > 0) return fmt::format("{}h {}min", h, m);
  return fmt::format("{}min", m);
}

std::string build_report(const ReportFacts& f,
                         const std::function<std::optional<std::string>(std::string_view)>& run) {
  std::string r = "=== SYSTÈME ===\n";
  r += fmt::format("OS        : {} {} ({})\n", f.os_name, f.os_version, f.kernel_release);
  r += fmt::format("Hôte      : {}\n", f.host_name.value_or("?"));
  r += fmt::format("Noyau     : {}\n", f.kernel_release.empty() ? "?" : f.kernel_release);
  r += fmt::format("Uptime    : {}\n", format_uptime(f.uptime_seconds));
  r += fmt::format("CPU       : {}% d'utilisation\n", static_cast<int>(std::round(f.cpu_pct)));
  const auto& m = f.memory;
  const std::uint64_t used = m.total_bytes - std::min(m.available_bytes, m.total_bytes);
  r += fmt::format("RAM       : {} / {} utilisés ({}%)\n", format_byte_size(used),
                   format_byte_size(m.total_bytes),
                   percent(static_cast<double>(used), static_cast<double>(m.total_bytes)));
  if (m.swap_total_bytes != 0) {
    const std::uint64_t swap_used = m.swap_total_bytes - std::min(m.swap_free_bytes, m.swap_total_bytes);
    r += fmt::format("Swap      : {} / {}\n", format_byte_size(swap_used),
                     format_byte_size(m.swap_total_bytes));
  }
  r += "\n=== DISQUES ===\n";
  for (const auto& v : f.volumes) {
    const std::uint64_t taken = v.total_bytes - std::min(v.available_bytes, v.total_bytes);
    r += fmt::format("{} ({}) : {} libres / {} ({}% utilisé)\n", v.mount, v.label,
                     format_byte_size(v.available_bytes), format_byte_size(v.total_bytes),
                     percent(static_cast<double>(taken), static_cast<double>(v.total_bytes)));
  }
  r += "\n=== TOP PROCESSUS (par mémoire) ===\n";
  for (std::size_t i = 0; i < f.processes.size() && i < kReportProcesses; ++i) {
    const auto& p = f.processes[i];
    r += fmt::format("{:>9}  {}  (PID {})\n", format_byte_size(p.mem), p.name, p.pid);
  }
  r += "\n";
  r += "=== SERVICES AUTOMATIQUES ARRÊTÉS (anomalies) ===\n";
  r += run(kFailedUnitsQuery).transform([](auto s) { return s + "\n"; })
           .value_or("(aucun service automatique arrêté, ou information indisponible)\n");
  r += "\n";
  r += "=== SERVICES RÉSEAU CRITIQUES (état) ===\n";
  r += run(kNetworkServicesQuery).transform([](auto s) { return s + "\n"; })
           .value_or("(état des services réseau indisponible)\n");
  r += "\n";
  r += "=== DERNIERS ÉVÉNEMENTS (Critique/Erreur/Avertissement — System+Application) ===\n";
  r += run(kJournalQuery).transform([](auto s) { return s + "\n"; })
           .value_or("(aucun événement récent, ou information indisponible)\n");
  return r;
}

std::string limit_report_text(std::string text) {
  if (utf8_scalar_count(text) <= kReportMaxChars) return text;
  text.resize(utf8_prefix_bytes(text, kReportMaxChars));
  return text + "\n…(rapport tronqué)";
}

Result<std::string> run_system_report(const ReportSources& sources) {
  bool idle = false;
  if (!report_busy.compare_exchange_strong(idle, true)) {
    return fail("Une collecte de télémétrie est déjà en cours.");
  }
  struct Release {
    ~Release() { report_busy.exchange(false); }
  } release;
  return limit_report_text(build_report(sources.facts(), sources.run_query));
}

void collect_telemetry(framework::Invocation inv) {
  command::reply(inv, run_system_report(machine_report_sources()));
}

}  // namespace admin
