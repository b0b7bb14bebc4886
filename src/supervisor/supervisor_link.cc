#include "supervisor/supervisor_link.h"

#include "platform/clock.h"
#include "session/jit_grant.h"
#include "session/jit_request_id.h"
#include "supervisor/capabilities.h"
#include "supervisor/request_trailer.h"
#include "supervisor/socket_pipe.h"

SupervisorLink process_supervisor_link() {
  static SystemClock clock;
  return SupervisorLink{
      std::make_shared<SocketPipeConnector>(socket_pipe_options_from_environment(), clock),
      [] { return capabilities::supervisor_supports_jit_proof(); },
      [] { return capabilities::uac_supports_jit(); }};
}

jit::JitTrailer trailer_from_current_grant() {
  jit::JitGrant grant = jit::current_jit_grant().value_or(jit::JitGrant{});
  return prepare_jit_trailer(std::move(grant.session_id), std::move(grant.proof),
                             grant.expires_at_ms, [] { return jit::next_jit_request_id(); });
}
