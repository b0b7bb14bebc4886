// Reboot requests: the supervisor restarts the machine, optionally into safe mode; the host only
// asks. The command answers once the supervisor has accepted or refused.
//
// Thread: the asynchronous runtime's blocking pool.
#pragma once

#include <string_view>

#include "framework/invocation.h"
#include "platform/result.h"
#include "supervisor_pipe/jit_trailer.h"
#include "supervisor_pipe/supervisor_link.h"

namespace supervisor {

inline constexpr std::string_view kRebootAccessWords = "redémarrage suspendu";

// "RBQ2" with the full trailer when supervisor-caps advertises (asked on every request, with the
// pipe open), the session id has 1 to 128 bytes and the request id at most 128; "RBQ1" otherwise.
// A refusal (status not 0) fails with the supervisor's text, which may be empty.
Result<void> send_reboot_request(const supervisor_pipe::SupervisorLink& link,
                                 std::string_view viewer_id, bool safe_mode,
                                 const supervisor_pipe::JitTrailer& trailer);

// Arguments `viewerId`, `safeMode` → null.
void request_reboot(framework::Invocation inv);

}  // namespace supervisor
