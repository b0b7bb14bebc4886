#include "supervisor_pipe/supervisor_link.h"

#include "command/args.h"
#include "supervisor_pipe/capabilities.h"
#include "supervisor_pipe/request_trailer.h"
#include "supervisor_pipe/socket_pipe.h"

namespace supervisor_pipe {

SupervisorLink supervisor_link_from_environment(Clock& clock) {
  return SupervisorLink{
      std::make_shared<SocketPipeConnector>(socket_pipe_options_from_environment(), clock),
      [] { return supervisor_supports_jit_proof(); },
      [] { return uac_supports_jit(); }};
}

const SupervisorLink* supervisor_link(framework::Invocation& inv) {
  command::Args args(inv);
  return args.state<SupervisorLink>("link");
}

JitTrailer trailer_from_grant(const command::JitGrantTable& grant) {
  command::JitGrant armed = grant.current().value_or(command::JitGrant{});
  return prepare_jit_trailer(std::move(armed.session_id), std::move(armed.proof),
                             armed.expires_at_ms, [&grant] { return grant.next_request_id(); });
}

}  // namespace supervisor_pipe
