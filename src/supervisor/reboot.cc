#include "supervisor/reboot.h"

#include "command/args.h"
#include "command/reply.h"
#include "command/jit_grant.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/pipe_client.h"
#include "supervisor_pipe/request_trailer.h"
#include "supervisor_pipe/supervisor_link.h"
#include "supervisor_pipe/supervisor_reply.h"

namespace supervisor {

Result<void> send_reboot_request(const supervisor_pipe::SupervisorLink& link,
                                 std::string_view viewer_id, bool safe_mode,
                                 const supervisor_pipe::JitTrailer& trailer) {
  auto pipe =
      supervisor_pipe::open_supervisor_pipe(*link.connector, supervisor_pipe::kRebootPolicy);
  if (!pipe) return std::unexpected(pipe.error());
  const supervisor_pipe::TrailerForm form =
      supervisor_pipe::choose_full_trailer_form(trailer, link.supports_jit_proof());
  std::string request = form == supervisor_pipe::TrailerForm::Full ? "RBQ2" : "RBQ1";
  supervisor_pipe::append_text(request, viewer_id);
  supervisor_pipe::append_u8(request, safe_mode ? 1 : 0);
  supervisor_pipe::append_jit_trailer(request, trailer, form);
  auto reply = supervisor_pipe::exchange_status(**pipe, request, "RBR1");
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 0) return fail(std::move(reply->text));
  return {};
}

void request_reboot(framework::Invocation inv) {
  command::Args args(inv);
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  auto safe_mode = args.required<bool>("safeMode");
  if (!safe_mode) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  if (auto refusal = grant->refusal(kRebootAccessWords)) {
    return command::reply_error(inv, std::move(*refusal));
  }
  const auto* link = supervisor_pipe::supervisor_link(inv);
  if (link == nullptr) return;
  command::reply(inv, send_reboot_request(*link, *viewer_id, *safe_mode,
                                          supervisor_pipe::trailer_from_grant(*grant)));
}

}  // namespace supervisor
