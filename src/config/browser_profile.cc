#include "config/browser_profile.h"

#include "config/identity.h"
#include "platform/data_dirs.h"

namespace config {

std::filesystem::path browser_profile_dir() {
  // The per-user data folder's parent is the XDG data home.
  return get_user_data_dir().parent_path() / std::string(kIdentifier) / "EBWebView";
}

}  // namespace config
