#include "capture/capture_panic_guard.h"

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/panic.h"

namespace capture {

Result<void> guard_capture_panic(std::string_view label, const std::function<void()>& body) {
  if (catch_panic(body)) return {};
  hostlog::error("tessaline_pro::screen", "PANIC capturé dans {} — capture KO, HID préservé",
                 label);
  return fail(fmt::format("panic dans {}", label));
}

}  // namespace capture
