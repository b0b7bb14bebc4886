#include "shell/init_capture.h"

#include "capture/capture_panic_guard.h"
#include "capture/screen_service.h"
#include "command/args.h"
#include "command/reply.h"
#include "platform/log.h"

namespace shell {
namespace {

constexpr std::string_view kLog = "tessaline_pro::screen";
constexpr std::string_view kCommand = "init_capture";

}  // namespace

void run_init_capture(framework::Invocation inv, const CaptureInit& initialise) {
  command::Args args(inv);
  const auto display_id = args.required<std::uint32_t>("displayId");
  if (!display_id) return;
  hostlog::info(kLog, "Initializing screen capture for display {}", *display_id);
  Result<void> result;
  if (auto guard = capture::guard_capture_panic(kCommand, [&] { result = initialise(*display_id); });
      !guard) {
    return command::reply_error(inv, guard.error().text);
  }
  command::reply(inv, result);
}

void init_capture(framework::Invocation inv) {
  capture::ScreenCapture* capture = capture::screen_capture(inv);
  if (capture == nullptr) return;
  run_init_capture(std::move(inv),
                   [capture](std::uint32_t display_id) { return capture->initialise(display_id); });
}

}  // namespace shell
