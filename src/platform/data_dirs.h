// The program's folders on Linux. The helpers only compose paths; callers create what they
// write into, except `private_temp_dir`, which makes and checks its folder.
//
//   per-user data folder  ${XDG_DATA_HOME:-$HOME/.local/share}/TessalinePro
//                         (host.log, relaunch counters, per-user files of the features)
//   machine data folder   /var/lib/TessalinePro; test builds honour $TLP_MACHINE_DATA_DIR
//                         (markers, capability, enrolment and audit files)
//   temporary folder      $XDG_RUNTIME_DIR/TessalinePro, else
//                         ${XDG_CACHE_HOME:-$HOME/.cache}/TessalinePro/tmp; private (0700)
#pragma once

#include <filesystem>

#include "platform/result.h"

inline constexpr const char* kDataFolderName = "TessalinePro";

std::filesystem::path get_user_data_dir();
std::filesystem::path get_machine_data_dir();
// Creates the temporary folder when missing and refuses one that is not ours or not 0700.
Result<std::filesystem::path> private_temp_dir();
