// The system report's runner: one fixed query of the report, run hidden as
// `/bin/sh -c <query>` through the process runner, answers its output or nothing. (The name is
// the report's own: the Windows build runs the same queries in PowerShell.)
//
// Thread: any; blocks its caller for at most the time limit and the end of the child.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace admin {

inline constexpr std::chrono::milliseconds kReportQueryLimit{8000};

// The standard output with white space trimmed at both ends, when the query exited with 0 within
// the limit and its whole output is UTF-8 and not blank; nothing otherwise. Never an error.
std::optional<std::string> run_report_powershell(
    std::string_view query, std::chrono::milliseconds limit = kReportQueryLimit);

}  // namespace admin
