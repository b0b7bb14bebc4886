// The application context: everything the framework starts with, built from constants of the
// build by `generated_context`, once per process, on the context-builder thread.
#pragma once

#include <string>
#include <string_view>

#include "config/default_icon.h"
#include "config/semver.h"

namespace config {

struct Identity {
  std::string product_name;
  std::string main_executable_name;
  std::string version;
  std::string identifier;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct AppContext {
  Identity identity;
  const IconPixels* default_window_icon = nullptr;  // referred to in place
  PackageInfo package;
};

// Panics when a constant of the build does not parse.
AppContext generated_context();

}  // namespace config
