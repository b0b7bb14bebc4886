// The freeze report: what the page and the program were doing when the main page fell silent.
// Written by the "ui-watchdog" thread before a relaunch request; takes about 3 to 3.5 s and never
// waits on the main thread for more than 1 s at a time.
#pragma once

#include <cstdint>

#include "framework/app_handle.h"
#include "platform/clock.h"

namespace ui_freeze_diag {

void write_freeze_report(const framework::AppHandle& app, Clock& clock, std::uint64_t silence_s);

}  // namespace ui_freeze_diag
