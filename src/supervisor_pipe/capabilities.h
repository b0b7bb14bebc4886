// The capability files through which the supervisor tells the host which request versions it
// understands. The supervisor writes them into the machine data folder; the host only reads them,
// afresh for every request, after the pipe is open. A missing or unreadable file advertises
// nothing, and the older request version is sent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/data_dirs.h"

namespace supervisor_pipe {

inline constexpr std::string_view kSupervisorCapsFile = "supervisor-caps";
inline constexpr std::string_view kUacCapsFile = "uac-caps";

// The advertising lines name this program's own version: a file written by a supervisor of
// another version advertises nothing.
std::string supervisor_caps_line();  // "jit-proof=1 reboot-jit=1 version=<version>"
std::string uac_caps_line();         // "uac-jit=1 version=<version>"

// Whether one line of `text` (split at line feeds, Unicode white space trimmed at both ends)
// equals `line` byte for byte.
bool caps_file_has_line(std::string_view text, std::string_view line);

// Read the whole file as UTF-8 text; false when it is missing, unreadable or not UTF-8.
bool supervisor_supports_jit_proof(const std::filesystem::path& folder = get_machine_data_dir());
bool uac_supports_jit(const std::filesystem::path& folder = get_machine_data_dir());

}  // namespace supervisor_pipe
