// The windows this build declares, in the order they are built: "main", "chat", "safety" and, in
// the technician configuration, "session-1" … "session-4", all hidden at start.
#pragma once

#include <vector>

#include "framework/window_definition.h"

namespace config {

// `technician`: the configuration with the session windows; the build's own by default.
std::vector<framework::WindowDefinition> window_definitions(bool technician);
std::vector<framework::WindowDefinition> window_definitions();

}  // namespace config
