// The browser's profile folder: per user, named after the application identifier, so the pages'
// local storage survives between runs and two builds with different identifiers never share it.
// The orphan clean-up recognises our browser processes by this folder in their command line.
#pragma once

#include <filesystem>

namespace config {

// ${XDG_DATA_HOME:-$HOME/.local/share}/<identifier>/EBWebView
std::filesystem::path browser_profile_dir();

}  // namespace config
