// What a privileged supervisor client needs from outside: the connector that opens its pipe, the
// capability check that decides between the request versions with and without a proof, and the
// access-grant values it sends. The commands use the process's link; tests pass their own.
//
// Thread: any.
#pragma once

#include <functional>
#include <memory>

#include "supervisor_pipe/jit_trailer.h"
#include "supervisor_pipe/pipe_stream.h"

namespace supervisor_pipe {

struct SupervisorLink {
  std::shared_ptr<PipeConnector> connector;
  std::function<bool()> supports_jit_proof;  // supervisor-caps
  std::function<bool()> uac_supports_jit;    // uac-caps; unset reads as false
};

// A socket connector on the pipe folder and server uid the environment names now, and the
// supervisor-caps and uac-caps files of the machine data folder.
SupervisorLink process_supervisor_link();

// A copy of the armed grant (empty and 0 without one), with a fresh request id when its session
// id is not empty.
JitTrailer trailer_from_current_grant();

}  // namespace supervisor_pipe
