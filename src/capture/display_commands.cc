#include "capture/display_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "capture/capture_panic_guard.h"
#include "capture/screen_service.h"
#include "command/args.h"
#include "command/reply.h"
#include "platform/log.h"

namespace capture {
namespace {

constexpr std::string_view kLog = "tessaline_pro::screen";

const DisplayInfo* find_display(const std::vector<DisplayInfo>& displays, std::uint32_t id) {
  const auto it = std::find_if(displays.begin(), displays.end(),
                               [&](const DisplayInfo& d) { return d.id == id; });
  return it == displays.end() ? nullptr : &*it;
}

}  // namespace

void list_displays(framework::Invocation inv) {
  ScreenCapture* capture = screen_capture(inv);
  if (capture == nullptr) return;
  command::reply(inv, capture->list_displays());
}

void select_display(framework::Invocation inv) {
  command::Args args(inv);
  const auto id = args.required<std::uint32_t>("displayId");
  if (!id) return;
  ScreenCapture* capture = screen_capture(inv);
  if (capture == nullptr) return;
  hostlog::info(kLog, "Switching to display {}", *id);
  auto displays = capture->list_displays();
  if (!displays) return command::reply_error(inv, displays.error().text);
  const DisplayInfo* display = find_display(*displays, *id);
  if (display == nullptr) return command::reply_error(inv, fmt::format("Display {} not found", *id));
  hostlog::info(kLog, "Selected display: {} ({}x{} at {},{})", display->name, display->width,
                display->height, display->x, display->y);
  capture->reset_for_new_display();
  // Its outcome is not the command's: the next frame request opens again or falls back.
  (void)guard_capture_panic("select_display.init", [&] { (void)capture->initialise(*id); });
  command::reply(inv, *display);
}

void get_display_info(framework::Invocation inv) {
  command::Args args(inv);
  const auto id = args.required<std::uint32_t>("displayId");
  if (!id) return;
  ScreenCapture* capture = screen_capture(inv);
  if (capture == nullptr) return;
  auto displays = capture->list_displays();
  if (!displays) return command::reply_error(inv, displays.error().text);
  const DisplayInfo* display = find_display(*displays, *id);
  if (display == nullptr) return command::reply_error(inv, "Display not found");
  command::reply(inv, *display);
}

}  // namespace capture
