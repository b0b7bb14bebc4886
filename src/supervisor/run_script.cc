#include "supervisor/run_script.h"

#include "command/args.h"
#include "command/reply.h"
#include "session/jit_grant.h"
#include "supervisor/frame.h"
#include "supervisor/pipe_client.h"
#include "supervisor/request_trailer.h"

namespace run_script {

ScriptOutcome to_outcome(SupervisorOutputReply reply) {
  return ScriptOutcome{reply.exit, std::move(reply.out), std::move(reply.err)};
}

Result<SupervisorOutputReply> send_run_script_request(const SupervisorLink& link,
                                                      std::string_view viewer_id,
                                                      std::string_view shell,
                                                      std::string_view script,
                                                      const jit::JitTrailer& trailer) {
  if (script.size() > kMaxScriptBytes) return fail(std::string(kScriptTooLarge));
  auto pipe = open_supervisor_pipe(*link.connector, kRunScriptPolicy);
  if (!pipe) return std::unexpected(pipe.error());
  const TrailerForm form = choose_proof_trailer_form(trailer, link.supports_jit_proof);
  std::string request = form == TrailerForm::None        ? "TLQ1"
                        : form == TrailerForm::WithProof ? "TLQ3"
                                                         : "TLQ2";
  frame::append_text(request, viewer_id);
  frame::append_text(request, shell);
  frame::append_text(request, script);
  append_jit_trailer(request, trailer, form);
  if (auto w = frame::write_request_frame(**pipe, request); !w) return std::unexpected(w.error());
  return read_output_reply(**pipe, "TLR1");
}

void run_approved_script(framework::Invocation inv) {
  command::Args args(inv);
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  auto shell = args.required<std::string>("shell");
  if (!shell) return;
  auto script = args.required<std::string>("script");
  if (!script) return;
  if (auto refusal = jit::jit_refusal(kScriptAccessWords)) {
    return command::reply_error(inv, std::move(*refusal));
  }
  auto reply = send_run_script_request(process_supervisor_link(), *viewer_id, *shell, *script,
                                       trailer_from_current_grant());
  if (!reply) return command::reply_error(inv, reply.error().text);
  command::reply(inv, to_outcome(std::move(*reply)));
}

}  // namespace run_script
