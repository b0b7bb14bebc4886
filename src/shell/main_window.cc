#include "shell/main_window.h"

#include "command/args.h"
#include "command/reply.h"
#include "shell/hostlog.h"
#include "shell/ui_freeze_diag.h"

namespace shell {

void show_main_window(const framework::AppHandle& app) {
  ui_freeze_diag::record_breadcrumb(ui_freeze_diag::kNativeKind,
                                    "fenêtre main remontée (tray / 2e lancement)");
  const auto window = app.get_window(kMainWindow);
  hostlog::info(hostlog::kMainLog, "[D155] show_main_window (fenêtre main {})",
                window ? "trouvée" : "absente");
  if (!window) return;
  (void)window->center();
  window->fit_into_work_area();
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void on_second_instance(framework::AppHandle& app, std::vector<std::string>, std::string) {
  hostlog::info(hostlog::kMainLog, "[D155] second lancement reçu par le plugin single-instance");
  show_main_window(app);
}

void show_window(framework::Invocation inv) {
  show_main_window(inv.app());
  command::reply(inv, nullptr);
}

void set_host_capture_window(framework::Invocation inv) {
  command::Args args(inv);
  // Read so that a call without it is refused; the window is shown either way.
  if (!args.required<bool>("active")) return;
  if (const auto window = inv.app().get_window(kMainWindow)) (void)window->show();
  command::reply(inv, nullptr);
}

void minimize_main_window(framework::Invocation inv) {
  if (const auto window = inv.app().get_window(kMainWindow)) (void)window->minimize();
  command::reply(inv, nullptr);
}

void hide_main_window(framework::Invocation inv) {
  if (const auto window = inv.app().get_window(kMainWindow)) (void)window->hide();
  command::reply(inv, nullptr);
}

// False only when the window is known to be hidden or known to be minimised.
void main_window_is_visible(framework::Invocation inv) {
  const auto window = inv.app().get_window(kMainWindow);
  if (!window) return command::reply(inv, true);
  if (const auto visible = window->is_visible(); visible && !*visible)
    return command::reply(inv, false);
  const auto minimized = window->is_minimized();
  command::reply(inv, !minimized || !*minimized);
}

void set_window_fullscreen(framework::Invocation inv) {
  command::Args args(inv);
  const auto fullscreen = args.required<bool>("fullscreen");
  if (!fullscreen) return;
  const auto window = args.calling_window();
  if (!window) return;
  (void)window->set_fullscreen(*fullscreen);
  command::reply(inv, nullptr);
}

}  // namespace shell
