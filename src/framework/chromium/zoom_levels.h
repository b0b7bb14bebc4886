// The zoom levels the browser keeps per host in its profile ("per_host_zoom_levels" under
// "partition" in Default/Preferences). Windows whose zoom keys are off must not stay zoomed by a
// level an earlier run kept: it is forgotten before the browser starts.
//
// Thread: the main thread, before the browser starts (the browser owns the file afterwards).
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace framework {

// Removes the kept zoom levels from the profile's preferences; no file, or none kept, is fine.
Result<void> forget_zoom_levels(const std::filesystem::path& profile_dir);

}  // namespace framework
