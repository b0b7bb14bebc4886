// The session-recording policy: on when the marker recording.enabled exists in the machine data
// folder as a regular file of root or of this user (or a folder of root), or when
// TLP_SESSION_RECORDING, trimmed of white space and folded to lower case, is "1", "on", "yes" or
// "true". Evaluated afresh on every call,
// with no cache; never fails (every failure reads as off). Callable from any thread; cheap enough
// to poll.
#pragma once

#include <filesystem>

#include "platform/data_dirs.h"

namespace files {

inline constexpr const char* kRecordingMarker = "recording.enabled";
inline constexpr const char* kRecordingVariable = "TLP_SESSION_RECORDING";

bool is_session_recording_enabled(const std::filesystem::path& folder = get_machine_data_dir());

}  // namespace files
