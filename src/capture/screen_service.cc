#include "capture/screen_service.h"

#include "command/args.h"

namespace capture {

ScreenCapture* screen_capture(framework::Invocation& inv) {
  command::Args args(inv);
  auto* screen = args.state<ScreenService>("screen");
  return screen != nullptr ? &screen->capture() : nullptr;
}

}  // namespace capture
