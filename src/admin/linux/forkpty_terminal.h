// A shell in a pseudo-terminal: glibc's forkpty makes the terminal and the child, which starts the
// first shell of a list that can be run, as a login shell in the home folder. The terminal owns
// the master side (non-blocking), the shell's pidfd and a wake-up for its reader, and ends the
// shell's whole session when asked: a background job left in the session would otherwise hold the
// terminal open.
//
// Thread: read() on the one reader thread; write() under its caller's writer lock; resize(),
// stop() and end_session() from any thread; wait_exit() on the reader.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace admin {

struct ShellCandidate {
  std::string path;
  std::string label;  // what the open line shows: the program's file name
};

// The user's login shell (from the password database), /bin/bash, /bin/sh, without repeats.
std::vector<ShellCandidate> login_shell_candidates();

class ForkptyTerminal {
 public:
  // Errors are the terminal's texts: "Ouverture du PTY impossible : ...", "Aucun shell
  // disponible (PowerShell/cmd).", "Lecteur PTY indisponible : ...".
  static Result<std::unique_ptr<ForkptyTerminal>> start(std::uint16_t cols, std::uint16_t rows,
                                                        std::span<const ShellCandidate> shells);
  // Ends the session and reaps the shell.
  ~ForkptyTerminal();
  ForkptyTerminal(const ForkptyTerminal&) = delete;
  ForkptyTerminal& operator=(const ForkptyTerminal&) = delete;

  const std::string& label() const { return label_; }
  int shell_pid() const { return pid_; }

  // Waits for output and answers its size, or 0 once the output has ended: every process
  // holding the terminal is gone (EIO), stop() was called, a read failed, or the shell has
  // exited (the rest of its session is then ended and what is left to read is read first).
  std::size_t read(std::span<char> buffer);
  void stop();

  // Writes every byte; fails with the system's text when the terminal takes nothing for `stall`
  // (a program that stops reading its input).
  Result<void> write(std::string_view bytes, std::chrono::milliseconds stall);
  Result<void> resize(std::uint16_t cols, std::uint16_t rows);

  // Kills every process of the shell's session, each through a pidfd, so that a process that
  // ends meanwhile and whose pid is reused is never signalled.
  void end_session();

  // Waits for the shell to end (leaving it to the destructor to reap): its exit code, or
  // nothing after a signal or a failed wait. Answers the same on later calls.
  std::optional<std::uint32_t> wait_exit();

 private:
  ForkptyTerminal(UniqueFd master, int pid, UniqueFd pidfd, UniqueFd wake, std::string label);
  void shell_gone();

  UniqueFd master_;
  int pid_;
  UniqueFd pidfd_;
  UniqueFd wake_;  // eventfd: stop() makes read() answer 0
  std::string label_;
  std::atomic<bool> stopped_{false};
  bool shell_exited_ = false;  // seen by read(); the reader's own, like reads_
  unsigned reads_ = 0;
  bool waited_ = false;
  std::optional<std::uint32_t> exit_code_;
};

}  // namespace admin
