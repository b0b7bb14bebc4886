// The bridge script injected into every page (bridge.js; its header documents the page side),
// with this run's call key and the two origins filled in.
#pragma once

#include <string>

namespace framework {

std::string bridge_script(const std::string& call_key);

}  // namespace framework
