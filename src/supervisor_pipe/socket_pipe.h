// Supervisor pipes on Linux: `\\.\pipe\NAME` is the Unix stream socket NAME in the pipe folder
// (/run/TessalinePro/pipe, or $TLP_PIPE_DIR). Before trusting a server the connector checks that
// the folder belongs to root (or the expected uid) and is writable by nobody else, and that the
// process at the other end runs as that uid (SO_PEERCRED). Every read and write waits at most the
// exchange's limit (or as long as it takes with `kNoTimeLimit`). A stream belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "supervisor_pipe/pipe_stream.h"

namespace supervisor_pipe {

inline constexpr const char* kDefaultPipeFolder = "/run/TessalinePro/pipe";

struct SocketPipeOptions {
  std::filesystem::path folder = kDefaultPipeFolder;
  uid_t server_uid = 0;
};

// $TLP_PIPE_DIR when it is an absolute path; in test builds $TLP_SUPERVISOR_UID names the
// expected server uid, so tests can run without root.
SocketPipeOptions socket_pipe_options_from_environment();

class SocketPipeStream final : public PipeStream {
 public:
  SocketPipeStream(UniqueFd fd, std::chrono::milliseconds io_limit, std::uint32_t server_pid);

  Result<std::size_t> read_some(char* buf, std::size_t size) override;
  Result<std::size_t> write_some(std::string_view bytes) override;
  std::optional<std::uint32_t> server_process_id() const override { return server_pid_; }
  void restart_time_limit(std::chrono::milliseconds limit) override;

 private:
  // Now plus the time limit; the end of time without one.
  std::chrono::steady_clock::time_point deadline_from_now() const;
  // Waits until the socket is ready for `events`; ETIMEDOUT once `deadline` has passed.
  Result<void> wait_ready(short events, std::chrono::steady_clock::time_point deadline);

  UniqueFd fd_;
  std::chrono::milliseconds io_limit_;
  std::uint32_t server_pid_;
  // Each direction's limit runs from its first call (or the first since `restart_time_limit`):
  // the whole reply must arrive within it.
  std::optional<std::chrono::steady_clock::time_point> read_deadline_;
  std::optional<std::chrono::steady_clock::time_point> write_deadline_;
};

class SocketPipeConnector final : public PipeConnector {
 public:
  // `clock` paces the waits for a missing pipe; it must outlive the connector.
  SocketPipeConnector(SocketPipeOptions options, Clock& clock);

  Result<std::unique_ptr<PipeStream>> connect(std::string_view name,
                                              std::chrono::milliseconds io_limit) override;
  // Polls for the socket every 50 ms. When it already exists (the pipe was busy), waits the
  // whole time: a socket cannot tell a free instance without taking it.
  void wait_for_pipe(std::string_view name, std::chrono::milliseconds timeout) override;

 private:
  Result<void> check_folder() const;

  SocketPipeOptions options_;
  Clock& clock_;
};

}  // namespace supervisor_pipe
