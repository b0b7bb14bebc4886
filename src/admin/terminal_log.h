// terminal.log, the audit file of the administration tools in the machine data folder: one
// "[<Unix seconds>] <event>" line per terminal opened, closed or ended, process ended and service
// change refused or made. Values that come from pages pass through `sanitize_log_field` first.
//
// Thread: any. Each line is one append write, so lines of concurrent writers never mix.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace admin {

std::filesystem::path terminal_log_path();

// At most the first 64 characters of `value`, with every character below U+0020 and from U+007F
// to U+009F replaced by "_", so that a value cannot break or stretch a line.
std::string sanitize_log_field(std::string_view value);

// "procmgr: svc name={} startup={} previous={} {} viewer={}"; `outcome` ("ok" or
// "refus=protege") is written unchanged, every other field sanitised, "?" for no previous mode.
std::string format_startup_log_line(std::string_view name, std::string_view startup,
                                    std::optional<std::string_view> previous,
                                    std::string_view outcome, std::string_view viewer_id);

// Appends the line through the audit-line writer. Every failure is ignored: logging never
// changes a command's reply. The folder is the installation's and is not created here.
void append_terminal_log_line(std::string_view line);

}  // namespace admin
