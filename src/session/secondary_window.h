// The chat and safety windows are built again from their definitions when the browser has closed
// them: the commands that show them have them built first, without holding the event loop (the
// command table's window needs). This finds the window of a definition's label.
//
// Thread: the main thread (window operations).
#pragma once

#include <memory>
#include <string_view>

#include "framework/app_handle.h"
#include "framework/window_definition.h"
#include "platform/result.h"

namespace session {

// The window labelled like `definition`; a missing one is "Cannot open <what> window: no window
// <label>".
Result<std::shared_ptr<framework::Window>> find_window(
    const framework::AppHandle& app, const framework::WindowDefinition& definition,
    std::string_view what);

}  // namespace session
