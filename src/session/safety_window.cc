#include "session/safety_window.h"

#include "platform/capture_exclusion.h"
#include "platform/log.h"
#include "session/secondary_window.h"

namespace session {

framework::WindowDefinition safety_window_definition() {
  framework::WindowDefinition d;
  d.label = std::string(kSafetyWindowLabel);
  d.url = "safety.html";
  d.title = "Velmora — Code de sécurité";
  d.width = 420;
  d.height = 360;
  d.min_width = 320;
  d.min_height = 240;
  return d;
}

Result<void> show_safety_window(const framework::AppHandle& app) {
  auto found = find_window(app, safety_window_definition(), "safety");
  if (!found) return std::unexpected(found.error());
  const auto& window = *found;
  (void)window->show();
  (void)window->unminimize();
  // After showing: the window manager's frame, which is what must be left out, comes with it.
  exclude_window_from_capture(app, *window);
  return {};
}

void exclude_window_from_capture(const framework::AppHandle& app, framework::Window& window) {
  const std::string label = window.label();
  auto x_window = window.x_window();
  if (!x_window) {
    hostlog::warn("frontend", "[{}] hwnd indisponible: {}", label, x_window.error().text);
    return;
  }
  const auto* exclusion = app.state<capture::CaptureExclusion>();
  if (exclusion == nullptr) {
    hostlog::warn("frontend", "[{}] exclusion de capture a échoué: {}", label,
                  "aucun ensemble d'exclusion");
    return;
  }
  if (auto excluded = exclusion->exclude(*x_window); !excluded) {
    hostlog::warn("frontend", "[{}] exclusion de capture a échoué: {}", label,
                  excluded.error().text);
  }
}

void hide_safety_window(const framework::AppHandle& app) {
  if (auto window = app.get_window(kSafetyWindowLabel)) (void)window->hide();
}

}  // namespace session
