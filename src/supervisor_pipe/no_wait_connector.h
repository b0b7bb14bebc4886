// A connector that opens pipes through another one but never waits for a pipe to appear or to
// free up: for what ends the program, which does not wait for a supervisor that is not there (a
// missing socket, or one no process listens on, fails at once). The policy's tries still run, one
// after the other.
//
// Thread: that of the connector it wraps.
#pragma once

#include "supervisor_pipe/pipe_stream.h"

namespace supervisor_pipe {

class NoWaitConnector final : public PipeConnector {
 public:
  // `inner` outlives this connector.
  explicit NoWaitConnector(PipeConnector& inner) : inner_(inner) {}

  Result<std::unique_ptr<PipeStream>> connect(std::string_view name,
                                              std::chrono::milliseconds io_limit) override {
    return inner_.connect(name, io_limit);
  }
  void wait_for_pipe(std::string_view, std::chrono::milliseconds) override {}

 private:
  PipeConnector& inner_;
};

}  // namespace supervisor_pipe
