#include "files/recording_policy.h"

#include <cstdlib>
#include <string>

#include "platform/machine_files.h"
#include "platform/unicode_text.h"

namespace files {

bool is_session_recording_enabled(const std::filesystem::path& folder) {
  // Root's marker, or this user's own choice; another account's marker records nobody else.
  if (machine_marker_set(folder / kRecordingMarker, FileOwner::RootOrUser)) return true;
  const char* raw = std::getenv(kRecordingVariable);
  if (raw == nullptr || !is_valid_utf8(raw)) return false;
  const std::string value = ascii_lower(trim_unicode_whitespace(raw));
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

}  // namespace files
