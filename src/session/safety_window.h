// The safety window: the page that shows the security codes of attended technicians. The
// start-up builds it hidden from the application's definitions; closing it only hides it, unless
// the person closes it, after which the next code builds it again from the definition here.
//
// Thread: the main thread (window operations).
#pragma once

#include "framework/app_handle.h"
#include "framework/window_definition.h"
#include "platform/result.h"

namespace session {

inline constexpr std::string_view kSafetyWindowLabel = "safety";

framework::WindowDefinition safety_window_definition();

// Shows and restores the window without taking the focus (built again beforehand when missing:
// the command table's window need); only a missing window is an error ("Cannot open safety
// window: ...").
Result<void> show_safety_window(const framework::AppHandle& app);

// Keeps one of the program's windows out of the technicians' picture; failures are only logged
// (the window then stays in the picture).
void exclude_window_from_capture(const framework::AppHandle& app, framework::Window& window);

// Hides the window when it exists; a failure to hide is ignored.
void hide_safety_window(const framework::AppHandle& app);

}  // namespace session
