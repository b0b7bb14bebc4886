// The windows this build declares, in the order they are built: "main", "chat", "safety", all
// hidden at start.
#pragma once

#include <vector>

#include "framework/window_definition.h"

namespace config {

std::vector<framework::WindowDefinition> window_definitions();

}  // namespace config
