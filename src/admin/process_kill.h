// Ending a process for the technician, as the signed-in user and without any helper process:
// the pid is opened as a pidfd once it has passed the checks, and SIGKILL goes through that
// pidfd, so the process signalled is the one that was checked even if its pid is reused.
//
// Thread: any (the command runs on the command thread).
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/invocation.h"
#include "platform/result.h"

namespace admin {

// Null on success (with the "procmgr: kill" audit line); otherwise "Ce processus système ne peut
// pas être terminé." for 0, 1 (init) and 4, the access gate's text, or the system's text of the
// failure cut to 200 characters.
Result<void> kill_process(std::uint32_t pid, std::string_view viewer_id);

void pm_kill_process(framework::Invocation inv);

}  // namespace admin
