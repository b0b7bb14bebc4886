#include "shell/ui_watchdog.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/data_dirs.h"
#include "platform/log.h"
#include "platform/unicode_text.h"
#include "shell/ui_freeze_diag.h"

namespace ui_watchdog {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSilenceLimitMs = 120'000;
constexpr std::uint64_t kNeverLoadedLimitMs = 180'000;
constexpr std::uint64_t kOnlineLimitMs = 90'001;
constexpr std::uint64_t kGapMs = 120'000;
constexpr std::uint64_t kReloadThrottleMs = 300'000;
constexpr std::uint32_t kMaxNeverLoadedExits = 3;

std::uint64_t minus(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

}  // namespace

fs::path exit_counter_path(std::string_view name) {
  return get_user_data_dir() / name;
}

std::uint32_t parse_exit_counter(std::string_view text) {
  std::string t = trim_unicode_whitespace(text);
  std::string_view v(t);
  if (v.starts_with('+')) v.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc{} || end != v.data() + v.size()) return 0;
  return n;
}

std::uint32_t read_exit_counter(std::string_view name) {
  std::ifstream in(exit_counter_path(name), std::ios::binary);
  if (!in) return 0;
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_exit_counter(ss.str());
}

void increment_exit_counter(std::string_view name) {
  const std::uint32_t next = read_exit_counter(name) + 1;
  std::error_code ec;
  fs::create_directories(get_user_data_dir(), ec);
  std::ofstream out(exit_counter_path(name), std::ios::binary | std::ios::trunc);
  out << next;
}

void delete_exit_counter(std::string_view name) {
  std::error_code ec;
  fs::remove(exit_counter_path(name), ec);
}

void record_heartbeat(UiHealth& health, std::string_view label,
                      const std::optional<nlohmann::ordered_json>& diag, std::uint64_t uptime) {
  if (label != "main") return;
  if (health.last_heartbeat_ms.exchange(std::max<std::uint64_t>(uptime, 1)) == 0) {
    delete_exit_counter(kUiNeverLoadedExits);
  }
  const std::string text =
      diag && !diag->is_null() ? ui_freeze_diag::clip_text(diag->dump(), 400) : "(sans état)";
  ui_freeze_diag::record_heartbeat_entry(uptime, text);
}

void record_signaling_state(UiHealth& health, std::string_view label, bool connecte,
                            std::uint64_t uptime) {
  if (label != "main" || !connecte) return;
  const std::uint64_t v = std::max<std::uint64_t>(uptime, 1);
  std::uint64_t expected = 0;
  if (!health.host_online_at_ms.compare_exchange_strong(expected, v)) return;
  hostlog::info(kLog, "[M6] hôte en ligne : première liaison au signaling {} s après le démarrage",
                v / 1000);
  delete_exit_counter(kHostNeverOnlineExits);
}

bool is_supervisor_parent_in(const std::vector<ProcessEntry>& snapshot, std::uint32_t self) {
  const auto own = std::ranges::find(snapshot, self, &ProcessEntry::pid);
  if (own == snapshot.end()) return false;
  const auto parent = std::ranges::find(snapshot, own->parent_pid, &ProcessEntry::pid);
  return parent != snapshot.end() && ascii_lower(parent->image_name) == "tlp-supervisor";
}

bool is_supervisor_parent() {
  static const bool value =
      is_supervisor_parent_in(snapshot_processes(), static_cast<std::uint32_t>(::getpid()));
  return value;
}

Relauncher::Relauncher(Clock& clock, bool supervisor_parent, Actions actions)
    : clock_(clock), supervisor_parent_(supervisor_parent), actions_(std::move(actions)) {}

void Relauncher::request(const std::string& reason, int code) {
  if (supervisor_parent_) {
    hostlog::error(kLog, "[5.169] {} → sortie {} pour relance par le superviseur", reason, code);
    actions_.flush_hid_audit();
    actions_.exit_process(code);
    return;
  }
  {
    std::lock_guard lock(mu_);
    const std::uint64_t now = clock_.uptime_ms();
    if (last_reload_at_ && now - *last_reload_at_ < kReloadThrottleMs) {
      hostlog::error(kLog, "[5.169] {} → Reload() déjà tenté récemment, rien de plus", reason);
      return;
    }
    last_reload_at_ = now;
  }
  hostlog::error(kLog, "[5.169] {} → pas de superviseur parent : Reload() de la fenêtre", reason);
  actions_.reload_main();
}

UiWatchdogLoop::UiWatchdogLoop(Clock& clock, UiHealth& health, WatchdogServices& services)
    : clock_(clock),
      health_(health),
      services_(services),
      heartbeat_baseline_(clock.uptime_ms()),
      online_baseline_(heartbeat_baseline_),
      previous_tick_(heartbeat_baseline_) {}

bool UiWatchdogLoop::tick() {
  const std::uint64_t t = clock_.uptime_ms();
  const std::uint64_t since_previous = minus(t, previous_tick_);
  const bool gap = since_previous > kGapMs;
  previous_tick_ = t;

  const bool suspended = services_.session_suspended();
  if (suspended != suspended_) {
    if (suspended) {
      hostlog::info(kLog, "[5.169] session {} : {}", "verrouillée ou hors console",
                    "verdicts suspendus");
    } else {
      hostlog::info(kLog, "[5.169] session {} : {}", "de retour", "nouvelle ligne de base");
    }
    suspended_ = suspended;
  }
  if (suspended) {
    heartbeat_baseline_ = online_baseline_ = t;
    return true;
  }

  if (!online_concluded_) {
    if (gap) {
      online_baseline_ = t;
    } else if (health_.host_online_at_ms.load() == 0 &&
               minus(t, online_baseline_) >= kOnlineLimitMs) {
      online_concluded_ = true;
      if (services_.supervisor_parent()) {
        constexpr std::string_view kNoRelaunch =
            "[M6] hôte jamais en ligne {} s après le démarrage → pas de relance ({})";
        if (!services_.expects_online()) {
          hostlog::warn(kLog, kNoRelaunch, 90,
                        "aucun compte ni identité de poste enregistré : l'hôte n'a pas à être en "
                        "ligne");
        } else if (read_exit_counter(kHostNeverOnlineExits) != 0) {
          hostlog::warn(kLog, kNoRelaunch, 90,
                        "déjà relancée une fois sans liaison depuis : réseau coupé ou signaling "
                        "injoignable, on n'insiste pas");
        } else {
          increment_exit_counter(kHostNeverOnlineExits);
          hostlog::error(kLog,
                         "[M6] hôte jamais en ligne {} s après le démarrage (battement de "
                         "l'interface : {}) → sortie {} pour relance par le superviseur, une "
                         "seule fois",
                         90, health_.last_heartbeat_ms.load() != 0 ? "reçu" : "jamais reçu",
                         kExitNeverOnline);
          services_.flush_and_exit(kExitNeverOnline);
          return false;
        }
      }
    }
  }

  if (gap) {
    heartbeat_baseline_ = t;
    hostlog::info(kLog,
                  "[5.169] reprise après {} s sans tour du chien de garde (veille ?) : nouvelle "
                  "ligne de base",
                  since_previous / 1000);
    return true;
  }
  const std::uint64_t last = health_.last_heartbeat_ms.load();
  if (last != 0) {
    const std::uint64_t silence = minus(t, std::max(last, heartbeat_baseline_));
    if (silence > kSilenceLimitMs) {
      const std::uint64_t s = silence / 1000;
      services_.write_freeze_report(s);
      services_.request_relaunch(fmt::format("interface muette depuis {} s (renderer figé ?)", s),
                                 kExitSilent);
      heartbeat_baseline_ = clock_.uptime_ms();
    }
  } else if (minus(t, heartbeat_baseline_) > kNeverLoadedLimitMs) {
    if (read_exit_counter(kUiNeverLoadedExits) < kMaxNeverLoadedExits) {
      increment_exit_counter(kUiNeverLoadedExits);
      services_.request_relaunch(
          fmt::format("aucun battement de l'interface {} s après le démarrage", 180),
          kExitNeverLoaded);
    } else {
      hostlog::error(kLog,
                     "[5.169] interface toujours absente après {} relances : relances suspendues "
                     "(frontend cassé ?)",
                     kMaxNeverLoadedExits);
    }
    heartbeat_baseline_ = clock_.uptime_ms();
  }
  return true;
}

void UiWatchdogLoop::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    clock_.sleep_for(kTick);
    if (!tick()) return;
  }
}

}  // namespace ui_watchdog
