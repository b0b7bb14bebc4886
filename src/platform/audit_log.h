// The one audit-line writer: "[" + Unix seconds + "] " + text + "\n", appended with a single
// write to a log in the machine data folder. The folder is never created here, and a link or a
// FIFO at the log's name is never opened through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

std::string format_audit_line(std::uint64_t unix_seconds, std::string_view text);

// False when the file cannot be opened or written; callers that must stay silent ignore it.
bool append_audit_line(const std::filesystem::path& file, std::string_view text);
