#include "supervisor_pipe/script_request.h"

#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/pipe_client.h"
#include "supervisor_pipe/request_trailer.h"

namespace supervisor_pipe {

ScriptOutcome to_outcome(SupervisorOutputReply reply) {
  return ScriptOutcome{reply.exit, std::move(reply.out), std::move(reply.err)};
}

Result<SupervisorOutputReply> send_run_script_request(const SupervisorLink& link,
                                                      std::string_view viewer_id,
                                                      std::string_view shell,
                                                      std::string_view script,
                                                      const JitTrailer& trailer) {
  if (script.size() > kMaxScriptBytes) return fail(std::string(kScriptTooLarge));
  auto pipe = open_supervisor_pipe(*link.connector, kRunScriptPolicy);
  if (!pipe) return std::unexpected(pipe.error());
  const TrailerForm form = choose_proof_trailer_form(trailer, link.supports_jit_proof);
  std::string request = form == TrailerForm::None        ? "TLQ1"
                        : form == TrailerForm::WithProof ? "TLQ3"
                                                         : "TLQ2";
  append_text(request, viewer_id);
  append_text(request, shell);
  append_text(request, script);
  append_jit_trailer(request, trailer, form);
  if (auto w = write_request_frame(**pipe, request); !w) return std::unexpected(w.error());
  return read_output_reply(**pipe, "TLR1");
}

}  // namespace supervisor_pipe
