// The guard around the capture's commands: a fault inside (a panic) ends the command, not the
// program, so input handling and every other command keep working without capture.
//
// Thread: the caller's.
#pragma once

#include <functional>
#include <string_view>

#include "platform/result.h"

namespace capture {

// Runs `body`; after a panic inside it, logs "PANIC capturé dans {label} — capture KO, HID
// préservé" at ERROR under tessaline_pro::screen and fails with "panic dans {label}".
Result<void> guard_capture_panic(std::string_view label, const std::function<void()>& body);

}  // namespace capture
