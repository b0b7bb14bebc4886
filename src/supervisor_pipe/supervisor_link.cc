#include "supervisor_pipe/supervisor_link.h"

#include "command/args.h"
#include "command/jit_grant.h"
#include "command/jit_request_id.h"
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

JitTrailer trailer_from_current_grant() {
  command::JitGrant grant = command::current_jit_grant().value_or(command::JitGrant{});
  return prepare_jit_trailer(std::move(grant.session_id), std::move(grant.proof),
                             grant.expires_at_ms, [] { return command::next_jit_request_id(); });
}

}  // namespace supervisor_pipe
