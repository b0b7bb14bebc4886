// The one audit-line writer: "[" + Unix seconds + "] " + text + "\n", appended with a single
// write to a log in the machine data folder. The folder is never created here, and the log is
// written only when it is our own regular file (platform/machine_files.h), never through a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

std::string format_audit_line(std::uint64_t unix_seconds, std::string_view text);

// False when the file cannot be opened or written; callers that must stay silent ignore it.
bool append_audit_line(const std::filesystem::path& file, std::string_view text);
