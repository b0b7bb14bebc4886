#include "shell/window_recovery.h"

#include <algorithm>

#include "framework/window.h"
#include "shell/hostlog.h"
#include "shell/ui_watchdog.h"

namespace window_recovery {
namespace {

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::ranges::find(v, s) != v.end();
}

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> partition_missing_windows(
    const std::vector<std::string>& expected, const std::vector<WindowListing>& listing) {
  std::vector<std::string> missing, without_native;
  for (const std::string& label : expected) {
    const auto it = std::ranges::find(listing, label, &WindowListing::label);
    if (it == listing.end()) {
      missing.push_back(label);
    } else if (!it->has_native_window) {
      without_native.push_back(label);
    }
  }
  return {missing, without_native};
}

WindowCheckReport ensure_configured_windows(const std::vector<std::string>& expected,
                                            WindowEnvironment& env) {
  WindowCheckReport report;
  std::tie(report.missing, report.without_native) =
      partition_missing_windows(expected, env.list_windows());
  if (!report.without_native.empty()) {
    hostlog::error(kLog,
                   "[M6] {} fenêtre(s) de la config sans fenêtre native (WebView2 refusée à la "
                   "création) : {} - le framework garde le libellé : impossible de la recréer dans "
                   "ce processus",
                   report.without_native.size(), hostlog::debug_list(report.without_native));
  }
  if (report.missing.empty() || contains(report.missing, "main")) return report;
  hostlog::error(kLog,
                 "[5.187] {} fenêtre(s) de la config non créée(s) au démarrage : {} — réessais "
                 "pendant {} s au plus",
                 report.missing.size(), hostlog::debug_list(report.missing), 19);
  bool browser_gone = false;
  for (int i = 1; i <= 5 && !browser_gone; ++i) {
    const std::uint32_t wait = kRecoveryWaitsMs[i - 1];
    env.sleep_for(std::chrono::milliseconds(wait));
    report.attempts = i;
    for (const std::string& label : expected) {
      if (!contains(report.missing, label)) continue;
      if (auto r = env.create_window(label); r) {
        hostlog::warn(kLog, "[5.187] fenêtre « {} » demandée à l'essai {} (après {} ms)", label, i,
                      wait);
      } else {
        hostlog::error(kLog, "[5.187] fenêtre « {} » : essai {} échoué : {}", label, i,
                       r.error().text);
        // No later attempt can build a window once the browser has ended.
        if (r.error().text == framework::kBrowserGoneText) {
          browser_gone = true;
          break;
        }
      }
    }
    std::tie(report.missing, report.without_native) =
        partition_missing_windows(expected, env.list_windows());
    if (report.missing.empty()) {
      if (!report.without_native.empty()) {
        hostlog::error(kLog, "[M6] après {} essai(s), fenêtre(s) sans fenêtre native : {}",
                       report.attempts, hostlog::debug_list(report.without_native));
      } else {
        hostlog::warn(kLog, "[5.187] toutes les fenêtres sont là après {} essai(s)",
                      report.attempts);
      }
      break;
    }
  }
  return report;
}

std::string main_window_verdict(const WindowCheckReport& report) {
  if (contains(report.without_native, "main")) {
    return fmt::format(
        "fenêtre « main » sans WebView2 (création refusée au démarrage ; sans fenêtre native : {})",
        hostlog::debug_list(report.without_native));
  }
  if (contains(report.missing, "main")) {
    return fmt::format("fenêtre « main » toujours absente après {} essai(s) ({})", report.attempts,
                       hostlog::debug_list(report.missing));
  }
  if (!report.missing.empty() || !report.without_native.empty()) {
    hostlog::error(hostlog::kMainLog,
                   "[5.187] fenêtres secondaires manquantes après {} essai(s) : absentes {}, sans "
                   "fenêtre native {} — l'hôte sert sans elles",
                   report.attempts, hostlog::debug_list(report.missing),
                   hostlog::debug_list(report.without_native));
  }
  return {};
}

void request_relaunch_for_missing_main(const std::string& reason, bool supervisor_parent,
                                       bool browser_ended,
                                       const std::function<void(int)>& flush_and_exit) {
  using namespace ui_watchdog;
  if (!supervisor_parent && browser_ended) {
    hostlog::error(ui_watchdog::kLog,
                   "[5.187] {} → plus de navigateur, pas de superviseur parent : fin du processus "
                   "({}) : le prochain lancement rouvre les fenêtres",
                   reason, kExitSilent);
    flush_and_exit(kExitSilent);
    return;
  }
  if (!supervisor_parent) {
    hostlog::error(ui_watchdog::kLog,
                   "[5.187] {} → pas de superviseur parent : relancer l'outil à la main", reason);
    return;
  }
  if (read_exit_counter(kUiNeverLoadedExits) < 3) {
    increment_exit_counter(kUiNeverLoadedExits);
    hostlog::error(ui_watchdog::kLog, "[5.187] {} → sortie {} pour relance par le superviseur",
                   reason, kExitNeverLoaded);
    flush_and_exit(kExitNeverLoaded);
    return;
  }
  hostlog::error(ui_watchdog::kLog,
                 "[5.187] {} → déjà {} relances sans interface : relances suspendues (frontend ou "
                 "WebView2 cassé ?)",
                 reason, 3);
}

}  // namespace window_recovery
