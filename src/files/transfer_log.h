// filetransfer.log in the machine data folder: one audit line per file written, resumed,
// suspended, aborted or discarded, and per folder created for the other side. Moved aside to
// filetransfer.log.1 once it reaches 2 MiB (or, where that is not ours to do, continued in this
// user's own log: platform/audit_log.h). Writing a line never fails towards the caller.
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
