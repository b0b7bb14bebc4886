// Service actions and start types for the technician. The host never changes a service itself:
// after its checks (name, action or start type, protected services, the access window) it builds
// a short POSIX sh script over systemctl and hands it to the supervisor, which runs it as root and
// answers the exit code and outputs; the script's marker lines decide the reply.
//
// Thread: the asynchronous runtime's blocking pool (the exchange lasts as long as the script).
#pragma once

#include <string>
#include <string_view>

#include "admin/service_output.h"
#include "command/jit_grant.h"
#include "framework/invocation.h"
#include "platform/result.h"
#include "supervisor_pipe/script_request.h"

namespace admin {

inline constexpr std::string_view kServiceShell = "sh";

// The scripts, for a name that passed `is_valid_service_name`.
std::string service_action_script(std::string_view name, std::string_view action);
std::string start_mode_script(std::string_view name, std::string_view startup);

// The outcome rules of the two commands.
Result<void> read_action_outcome(const supervisor_pipe::ScriptOutcome& outcome,
                                 std::string_view name, std::string_view action);
Result<ServiceStartupChange> read_start_mode_outcome(const supervisor_pipe::ScriptOutcome& outcome,
                                                     std::string_view name, std::uint8_t mode);

// The checks in order (the access gate of `grant` among them), then the script through `link`
// (the process's supervisor link and grant in the commands). Refusals of protected services and
// successes leave their audit line.
Result<void> service_action(const supervisor_pipe::SupervisorLink& link,
                            const command::JitGrantTable& grant, std::string_view name,
                            std::string_view action, std::string_view viewer_id);
Result<ServiceStartupChange> service_startup(const supervisor_pipe::SupervisorLink& link,
                                             const command::JitGrantTable& grant,
                                             std::string_view name, std::string_view startup,
                                             std::string_view viewer_id);

void pm_service_action(framework::Invocation inv);
void pm_service_startup(framework::Invocation inv);

}  // namespace admin
