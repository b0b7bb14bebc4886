// The chat and safety windows are built again from their definitions when the person has closed
// them; this finds the window of a definition's label or builds it.
//
// Thread: the main thread (window operations).
#pragma once

#include <memory>
#include <string_view>

#include "framework/app_handle.h"
#include "framework/window_definition.h"
#include "platform/result.h"

namespace session {

// The window labelled like `definition`, built from it when missing; a failed build is
// "Cannot open <what> window: <framework error>".
Result<std::shared_ptr<framework::Window>> find_or_build_window(
    const framework::AppHandle& app, const framework::WindowDefinition& definition,
    std::string_view what);

}  // namespace session
