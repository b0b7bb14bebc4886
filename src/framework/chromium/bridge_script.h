// The bridge script injected into every page (bridge.js; its header documents the page side),
// with this run's call key, the two origins and the label of the window it goes into filled in.
#pragma once

#include <string>

namespace framework {

std::string bridge_script(const std::string& call_key, const std::string& window_label);

}  // namespace framework
