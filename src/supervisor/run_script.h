// Approved scripts: a technician's script is run by the supervisor, never by the host. The command
// checks the access window and hands the script to the run-script pipe.
//
// Thread: the asynchronous runtime's blocking pool (the exchange lasts as long as the script).
#pragma once

#include <string_view>

#include "framework/invocation.h"

namespace supervisor {

inline constexpr std::string_view kScriptAccessWords = "exécution de script suspendue";

// Arguments `viewerId`, `shell`, `script` → `ScriptOutcome`.
void run_approved_script(framework::Invocation inv);

}  // namespace supervisor
