#include "supervisor_pipe/pipe_client.h"

#include <fmt/format.h>

#include <cerrno>

namespace supervisor_pipe {

Result<std::unique_ptr<PipeStream>> open_supervisor_pipe(PipeConnector& connector,
                                                         const PipePolicy& policy) {
  int waits_left = policy.waits;
  for (;;) {
    auto pipe = connector.connect(policy.name, policy.io_limit);
    if (pipe) return pipe;
    const Error& e = pipe.error();
    const bool not_found = e.code == ENOENT;
    const bool busy = e.code == ECONNREFUSED || e.code == EAGAIN;
    const bool may_wait =
        (not_found && policy.wait_when_not_found) || (busy && policy.wait_when_busy);
    if (may_wait && waits_left > 0) {
      --waits_left;
      connector.wait_for_pipe(policy.name, policy.wait_time);
      continue;
    }
    if (not_found) return fail(std::string(policy.not_listening_text), e.code);
    if (busy) return fail(std::string(policy.busy_text), e.code);
    return fail(fmt::format(fmt::runtime(policy.connect_failure), e.text), e.code);
  }
}

}  // namespace supervisor_pipe
