// One connection to a supervisor pipe, and what opens one. The Linux implementation is
// `SocketPipeConnector` (socket_pipe.h); tests use the in-memory fakes of testing/fake_pipe.h.
// A stream is used by one thread at a time and closed when destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace supervisor_pipe {

class PipeStream {
 public:
  virtual ~PipeStream() = default;
  // Up to `size` bytes into `buf`; 0 at the end of the stream. A failure carries the errno in
  // `Error::code` and the system's description in `Error::text` (ETIMEDOUT once the stream's
  // time limit has passed).
  virtual Result<std::size_t> read_some(char* buf, std::size_t size) = 0;
  // Some of `bytes` written, possibly 0; failures as for `read_some`.
  virtual Result<std::size_t> write_some(std::string_view bytes) = 0;
  // The process that serves the pipe, when the transport knows it.
  virtual std::optional<std::uint32_t> server_process_id() const { return std::nullopt; }
  // Starts the time limits afresh, `limit` long from the next read and the next write: a stream
  // that carries many exchanges bounds each frame instead of the whole stream. Transports
  // without limits ignore it.
  virtual void restart_time_limit(std::chrono::milliseconds /*limit*/) {}
};

// The time limit of a stream whose reads and writes wait as long as it takes, for a server that
// speaks only when it has something to say.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

class PipeConnector {
 public:
  virtual ~PipeConnector() = default;
  // Opens the pipe `name` (the last part of `\\.\pipe\NAME`). Each read and each write of the
  // returned stream gives up after `io_limit` (never with `kNoTimeLimit`). On failure `Error::code` tells the caller's policy
  // what happened: ENOENT no such pipe, ECONNREFUSED or EAGAIN no free instance (busy), anything
  // else a failure whose `Error::text` describes it.
  virtual Result<std::unique_ptr<PipeStream>> connect(std::string_view name,
                                                      std::chrono::milliseconds io_limit) = 0;
  // Returns once the pipe exists or `timeout` has passed, whichever comes first.
  virtual void wait_for_pipe(std::string_view name, std::chrono::milliseconds timeout) = 0;
};

}  // namespace supervisor_pipe
