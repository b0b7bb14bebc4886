#include "shell/freeze_report.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/log.h"
#include "platform/process_table.h"
#include "platform/unicode_text.h"
#include "shell/ui_freeze_diag.h"
#include "shell/webview2_bootstrap.h"

namespace ui_freeze_diag {
namespace {

using namespace std::chrono;

template <class... A>
void line(fmt::format_string<A...> f, A&&... args) {
  hostlog::error(kLog, f, std::forward<A>(args)...);
}

constexpr std::string_view kNoMainWindow = "[5.179] fenêtre main : HWND inconnu";

std::string window_state_line(std::string_view visible, std::string_view minimised,
                              std::string_view foreground, std::string_view not_answering,
                              std::string_view rect) {
  return fmt::format(
      "[5.179] fenêtre main : visible={} réduite={} premier_plan={} sans_réponse(Windows)={} "
      "rect={}",
      visible, minimised, foreground, not_answering, rect);
}

// What the main-thread probe brings back: the main window's line, read there because windows
// answer on the main thread only, and whether the window exists.
struct MainThreadAnswer {
  bool main_exists = false;
  std::string window_line;
};

MainThreadAnswer read_main_window(const framework::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return {false, std::string(kNoMainWindow)};
  auto yes_no = [](const Result<bool>& r) -> std::string {
    return r ? (*r ? "true" : "false") : "inconnu";
  };
  const auto pos = main->outer_position();
  const auto size = main->outer_size();
  const std::string rect =
      pos && size ? fmt::format("({}, {}) {}×{}", pos->x, pos->y, size->width, size->height)
                  : "inconnu";
  // Read on the main thread, which therefore answers.
  return {true, window_state_line(yes_no(main->is_visible()), yes_no(main->is_minimized()),
                                  yes_no(main->is_focused()), "false", rect)};
}

}  // namespace

void write_freeze_report(const framework::AppHandle& app, Clock& clock, std::uint64_t silence_s) {
  const auto t0 = steady_clock::now();
  const std::uint64_t u0 = clock.uptime_ms();
  line("[5.179] relevé du gel (interface muette depuis {} s) :", silence_s);

  const auto crumbs = breadcrumbs();
  line("[5.179] fil d'Ariane ({} entrées, la plus récente en bas) :", crumbs.size());
  for (const auto& b : crumbs) line("[5.179]   {}", format_breadcrumb_line(b, u0));
  const auto beats = heartbeats();
  line("[5.179] derniers battements de main ({}) :", beats.size());
  for (const auto& h : beats) line("[5.179]   {} {}", format_age(u0, h.at_ms), h.text);

  // Main-thread probe: one message on a fresh channel, 1 s at most. It brings the main window's
  // state back with it.
  auto answered = std::make_shared<std::promise<MainThreadAnswer>>();
  auto answered_future = answered->get_future();
  const auto asked = steady_clock::now();
  bool main_answers = false;
  MainThreadAnswer on_main{false, window_state_line("inconnu", "inconnu", "inconnu", "true",
                                                    "inconnu")};
  if (auto r = app.run_on_main([answered, app] { answered->set_value(read_main_window(app)); });
      !r) {
    line("[5.179] fil UI {} : run_on_main refusé ({})", kNativeKind, r.error().text);
  } else if (answered_future.wait_for(1s) == std::future_status::ready) {
    main_answers = true;
    on_main = answered_future.get();
    line("[5.179] fil UI {} : répond en {} ms", kNativeKind,
         duration_cast<milliseconds>(steady_clock::now() - asked).count());
  } else {
    line(
        "[5.179] fil UI {} : NE RÉPOND PAS en {} ms (boucle d'événements prise : l'IPC de toutes "
        "les fenêtres est bloqué)",
        kNativeKind, 1000);
  }

  // Page probe, launched on the main thread; its answer is awaited after the CPU sampling.
  auto page_answer = std::make_shared<std::promise<std::string>>();
  auto page_future = page_answer->get_future();
  bool page_launched = false;
  const auto dispatched = steady_clock::now();
  if (main_answers && on_main.main_exists) {
    auto r = app.run_on_main([page_answer, app] {
      const int pid = app.browser_pid().value_or(0);
      auto answer = [page_answer](std::string text) {
        try {
          page_answer->set_value(std::move(text));
        } catch (const std::future_error&) {
          // A second answer to a report that already has one is dropped.
        }
      };
      auto main = app.get_window("main");
      if (!main) {
        answer(fmt::format("erreur fenêtre main introuvable (navigateur WebView2 pid {})", pid));
        return;
      }
      main->execute_script(
          "JSON.stringify({v:document.visibilityState,n:Date.now()})",
          [answer, pid](Result<nlohmann::json> result) {
            answer(result ? fmt::format("réponse {} (navigateur WebView2 pid {})",
                                        result->dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace),
                                        pid)
                          : fmt::format("erreur {} (navigateur WebView2 pid {})",
                                        result.error().text, pid));
          });
    });
    if (r) {
      page_launched = true;
    } else {
      line("[5.179] with_webview (ExecuteScript) a échoué : {}", r.error().text);
    }
  }

  line("{}", on_main.window_line);

  // CPU and memory of the browser processes below this program, over two seconds.
  struct Sampled {
    std::uint32_t pid;
    std::string label;
    ProcessUsage first;
  };
  std::vector<Sampled> sampled;
  for (std::uint32_t pid : collect_webview_tree(
           snapshot_processes(), static_cast<std::uint32_t>(::getpid()), shell::is_browser_image)) {
    const std::string label = process_label(read_process_command_line(pid));
    if (auto usage = sample_process_usage(pid)) sampled.push_back({pid, label, *usage});
  }
  const auto before = steady_clock::now();
  clock.sleep_for(2s);
  const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - before);
  line("[5.179] processus WebView2 de l'app ({}), CPU sur {} ms :", sampled.size(),
       elapsed.count());
  std::vector<double> renderer_shares;
  for (const Sampled& s : sampled) {
    const auto now = sample_process_usage(s.pid);
    if (!now) {
      line("[5.179]   pid {} {} : sorti pendant le relevé", s.pid, s.label);
      continue;
    }
    const double cpu = now->cpu_time_100ns > s.first.cpu_time_100ns
                           ? static_cast<double>(now->cpu_time_100ns - s.first.cpu_time_100ns)
                           : 0.0;
    const double share = elapsed.count() > 0 ? cpu * 100.0 / (elapsed.count() * 10'000.0) : 0.0;
    line("[5.179]   pid {} {} : CPU {} % d'un cœur, privée {} Mo, ensemble de travail {} Mo", s.pid,
         s.label, static_cast<long long>(share + 0.5), now->private_bytes / 1'048'576,
         now->working_set_bytes / 1'048'576);
    if (s.label == "renderer") renderer_shares.push_back(share);
  }
  line("[5.179] lecture CPU : {}", cpu_verdict(renderer_shares));

  if (!main_answers) {
    line("[5.179] ExecuteScript d'essai : non lancé (fil UI {} pris)", kNativeKind);
  } else if (!page_launched) {
    line("[5.179] ExecuteScript d'essai : non lancé (fenêtre main introuvable)");
  } else {
    const auto deadline = std::max(dispatched + 2500ms, steady_clock::now() + 500ms);
    const bool got = page_future.wait_until(deadline) == std::future_status::ready;
    const auto since = duration_cast<milliseconds>(steady_clock::now() - dispatched).count();
    if (got) {
      line("[5.179] ExecuteScript d'essai : {} (en {} ms)", page_future.get(), since);
    } else {
      line(
          "[5.179] ExecuteScript d'essai : AUCUNE réponse en {} ms (renderer muet aussi pour "
          "l'hôte)",
          since);
    }
  }
  line("[5.179] relevé terminé en {} ms",
       duration_cast<milliseconds>(steady_clock::now() - t0).count());
}

}  // namespace ui_freeze_diag
