#include "session/safety_window.h"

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
  auto found = find_or_build_window(app, safety_window_definition(), "safety");
  if (!found) return std::unexpected(found.error());
  const auto& window = *found;
  // Keeping the window out of screen captures needs the overlay module's capture exclusion,
  // which this build does not have yet; the X11 capture sees the window.
  (void)window->show();
  (void)window->unminimize();
  return {};
}

void hide_safety_window(const framework::AppHandle& app) {
  if (auto window = app.get_window(kSafetyWindowLabel)) (void)window->hide();
}

}  // namespace session
