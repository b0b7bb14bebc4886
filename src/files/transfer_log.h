// filetransfer.log in the machine data folder: one audit line per file written, resumed,
// suspended, aborted or discarded, and per folder created for the other side. A log of this
// user's alone is moved aside to filetransfer.log.1 once it reaches 2 MiB; the installation's
// shared log is left to the administrator's logrotate (platform/audit_log.h). Writing a line
// never fails towards the caller.
//
// Thread: any; each call opens, appends one line with a single write and closes.
#pragma once

#include <filesystem>
#include <string_view>

namespace files {

inline constexpr std::uintmax_t kTransferLogRotateBytes = 2'097'152;

std::filesystem::path transfer_log_path();

// Carriage returns and line feeds of `event` become blanks.
void append_transfer_log(std::string_view event);

}  // namespace files
