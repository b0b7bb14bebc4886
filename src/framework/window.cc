#include "framework/window.h"

#include <algorithm>

#include "platform/log.h"

namespace framework {

void reload_lost_page(Window& window) {
  constexpr std::string_view kLog = "tessaline_pro::framework";
  if (auto r = window.reload(); !r) {
    hostlog::warn(kLog, "fenêtre {} : rechargement après la fin de son processus de rendu refusé : {}",
                  window.label(), r.error().text);
    return;
  }
  hostlog::warn(kLog, "fenêtre {} : page rechargée après la fin de son processus de rendu",
                window.label());
}

std::optional<Rect> fit_rect_into(const Rect& window, const Rect& area) {
  const std::int32_t area_w = area.right - area.left;
  const std::int32_t area_h = area.bottom - area.top;
  if (area_w <= 0 || area_h <= 0) return std::nullopt;
  const std::int32_t w = std::min(area_w, window.right - window.left);
  const std::int32_t h = std::min(area_h, window.bottom - window.top);
  const std::int32_t max_x = std::max(area.left, area.right - w);
  const std::int32_t max_y = std::max(area.top, area.bottom - h);
  const std::int32_t x = window.left < area.left ? area.left : std::min(window.left, max_x);
  const std::int32_t y = window.top < area.top ? area.top : std::min(window.top, max_y);
  return Rect{x, y, x + w, y + h};
}

void Window::fit_into_work_area() {
  auto area = monitor_work_area();
  if (!area) return;
  auto size = outer_size();
  if (!size) return;
  auto pos = outer_position();
  if (!pos) return;
  auto fitted = fit_rect_into(
      Rect{pos->x, pos->y, pos->x + size->width, pos->y + size->height}, *area);
  if (!fitted) return;
  const Size new_size{fitted->right - fitted->left, fitted->bottom - fitted->top};
  if (new_size != *size) (void)set_size(new_size);
  const Point new_pos{fitted->left, fitted->top};
  if (new_pos != *pos) (void)set_position(new_pos);
}

}  // namespace framework
