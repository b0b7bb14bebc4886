#include "supervisor/reboot.h"

#include "command/args.h"
#include "command/reply.h"
#include "session/jit_grant.h"
#include "supervisor/frame.h"
#include "supervisor/pipe_client.h"
#include "supervisor/request_trailer.h"
#include "supervisor/supervisor_reply.h"

namespace reboot {

Result<void> send_reboot_request(const SupervisorLink& link, std::string_view viewer_id,
                                 bool safe_mode, const jit::JitTrailer& trailer) {
  auto pipe = open_supervisor_pipe(*link.connector, kRebootPolicy);
  if (!pipe) return std::unexpected(pipe.error());
  const TrailerForm form = choose_full_trailer_form(trailer, link.supports_jit_proof());
  std::string request = form == TrailerForm::Full ? "RBQ2" : "RBQ1";
  frame::append_text(request, viewer_id);
  frame::append_u8(request, safe_mode ? 1 : 0);
  append_jit_trailer(request, trailer, form);
  auto reply = exchange_status(**pipe, request, "RBR1");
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
  if (auto refusal = jit::jit_refusal(kRebootAccessWords)) {
    return command::reply_error(inv, std::move(*refusal));
  }
  command::reply(inv, send_reboot_request(process_supervisor_link(), *viewer_id, *safe_mode,
                                          trailer_from_current_grant()));
}

}  // namespace reboot
