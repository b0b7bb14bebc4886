#include "files/recording_policy.h"

#include <cstdlib>
#include <string>

#include "platform/unicode_text.h"

namespace files {

bool is_session_recording_enabled(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(folder / kRecordingMarker, ec))) {
    return true;
  }
  const char* raw = std::getenv(kRecordingVariable);
  if (raw == nullptr || !is_valid_utf8(raw)) return false;
  const std::string value = ascii_lower(trim_unicode_whitespace(raw));
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

}  // namespace files
