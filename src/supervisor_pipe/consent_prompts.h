// The elevation prompts of this login session. On Linux a program's elevation prompt is `pkexec`
// waiting for the polkit agent; the scan reads /proc for them, for the prompt commands and for the
// desktop's classification (a prompt open means the secure desktop).
//
// Thread: any (it only reads /proc).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/process_table.h"

namespace supervisor_pipe {

inline constexpr std::string_view kPromptName = "pkexec";

// Whether `pid` under `proc` is named "pkexec", ASCII letters compared without regard to case.
bool is_consent_prompt(const std::filesystem::path& proc, std::uint32_t pid);

// The processes of this login session (the audit session id of `proc`/self) whose command name is
// "pkexec", ASCII letters compared without regard to case, in ascending pid order. Nothing when
// the list or our own session id cannot be read: a scan that saw nothing is no "no prompt".
std::optional<std::vector<std::uint32_t>> scan_consent_prompts(
    const std::filesystem::path& proc = kProcRoot);
// The same, empty when none or when the scan could not be read (the page commands' answer).
std::vector<std::uint32_t> is_consent_running(const std::filesystem::path& proc = kProcRoot);

}  // namespace supervisor_pipe
