#include "supervisor/run_script.h"

#include "command/args.h"
#include "command/jit_grant.h"
#include "command/reply.h"
#include "supervisor_pipe/script_request.h"
#include "supervisor_pipe/supervisor_link.h"

namespace supervisor {

void run_approved_script(framework::Invocation inv) {
  command::Args args(inv);
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  auto shell = args.required<std::string>("shell");
  if (!shell) return;
  auto script = args.required<std::string>("script");
  if (!script) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  if (auto refusal = grant->refusal(kScriptAccessWords)) {
    return command::reply_error(inv, std::move(*refusal));
  }
  const auto* link = supervisor_pipe::supervisor_link(inv);
  if (link == nullptr) return;
  auto reply = supervisor_pipe::send_run_script_request(
      *link, *viewer_id, *shell, *script, supervisor_pipe::trailer_from_grant(*grant));
  if (!reply) return command::reply_error(inv, reply.error().text);
  command::reply(inv, supervisor_pipe::to_outcome(std::move(*reply)));
}

}  // namespace supervisor
