#include "framework/origins.h"

namespace framework {

bool on_app_origin(std::string_view url) {
  if (!url.starts_with(kAppOrigin)) return false;
  const std::string_view rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace framework
