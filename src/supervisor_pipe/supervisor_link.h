// What a privileged supervisor client needs from outside: the connector that opens its pipe, the
// capability check that decides between the request versions with and without a proof, and the
// access-grant values it sends. Start-up builds the program's link once and manages it; the
// commands read it from their invocation, the background senders get it from start-up, and tests
// manage or pass their own.
//
// Thread: any.
#pragma once

#include <functional>
#include <memory>

#include "command/jit_grant.h"
#include "framework/invocation.h"
#include "platform/clock.h"
#include "supervisor_pipe/jit_trailer.h"
#include "supervisor_pipe/pipe_stream.h"

namespace supervisor_pipe {

struct SupervisorLink {
  std::shared_ptr<PipeConnector> connector;
  std::function<bool()> supports_jit_proof;  // supervisor-caps
  std::function<bool()> uac_supports_jit;    // uac-caps; unset reads as false
};

// A socket connector on the pipe folder and server uid the environment names, its waits on
// `clock`, and the supervisor-caps and uac-caps files of the machine data folder.
SupervisorLink supervisor_link_from_environment(Clock& clock);

// The link of the invocation's application; null, with the call answered, when none is managed.
const SupervisorLink* supervisor_link(framework::Invocation& inv);

// A copy of `grant` as armed (empty and 0 without one), with a fresh request id when its session
// id is not empty.
JitTrailer trailer_from_grant(const command::JitGrantTable& grant);

}  // namespace supervisor_pipe
