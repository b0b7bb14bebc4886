#include "session/chat_window.h"

#include <fmt/format.h>

#include "session/safety_window.h"
#include "session/secondary_window.h"

namespace session {

framework::WindowDefinition chat_window_definition() {
  framework::WindowDefinition d;
  d.label = std::string(kChatWindowLabel);
  d.url = "chat.html";
  d.title = "Velmora — Messagerie";
  d.width = 380;
  d.height = 560;
  d.min_width = 320;
  d.min_height = 420;
  return d;
}

Result<void> bring_chat_window_forward(const framework::AppHandle& app) {
  auto found = find_window(app, chat_window_definition(), "chat");
  if (!found) return std::unexpected(found.error());
  const auto& window = *found;
  (void)window->set_always_on_top(true);
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
  // After showing: the window manager's frame, which is what must be left out, comes with it.
  exclude_window_from_capture(app, *window);
  return {};
}

Result<void> keep_chat_window_on_top(const framework::AppHandle& app, bool on_top) {
  auto window = app.get_window(kChatWindowLabel);
  if (!window) return {};
  auto r = window->set_always_on_top(on_top);
  if (!r) return fail(fmt::format("chat_keep_on_top: {}", r.error().text));
  return {};
}

Result<void> set_chat_window_title(const framework::AppHandle& app, const std::string& title) {
  auto window = app.get_window(kChatWindowLabel);
  if (!window) return {};
  auto r = window->set_title(title);
  if (!r) return fail(fmt::format("chat_set_title: {}", r.error().text));
  return {};
}

}  // namespace session
