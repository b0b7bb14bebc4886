// The one way the program runs another program: an argument vector (never a shell string), a
// time limit, output collected, and the whole process group killed when the limit passes; or,
// for a program the user goes on using (a browser page), started detached.
// Callable from any thread; run_program blocks the caller until the child has ended.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

struct ProcessOutput {
  int exit_code = -1;  // -1 when the child ended by a signal
  std::string out;
  std::string err;
  bool timed_out = false;
};

struct RunOptions {
  std::chrono::milliseconds time_limit{10'000};
  std::size_t max_output = 4 * 1024 * 1024;  // per stream; more is dropped
  // "NAME=value" entries the child gets in place of this process's variables of the same names
  // (the rest of the environment is passed on unchanged).
  std::vector<std::string> environment{};
};

// Fails only when the program cannot be started; a non-zero exit is a result, not a failure.
Result<ProcessOutput> run_program(const std::vector<std::string>& argv,
                                  const RunOptions& options = {});

// How a program that run_program_waiting waited for ended.
struct ProgramEnd {
  enum class Kind { Exited, Signalled, StillRunning };
  Kind kind = Kind::Exited;
  int exit_code = 0;  // for Exited
};

// Where a program that run_program_waiting starts belongs: this process's session (what
// pkexec needs: it authenticates the process that started it, which must still be there), or
// a session of its own, so that what it starts for the user (a browser) outlives the signals sent
// to this process's group.
enum class WaitedSession { Ours, Own };

// Starts `argv` (standard streams on /dev/null) and waits up to `limit` for its end, through a
// pidfd. A program still running then is left running, never killed, and reaped by a thread of
// its own when it ends. Fails only when the program cannot be started (the system's error number
// as the code).
Result<ProgramEnd> run_program_waiting(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds limit,
                                       WaitedSession session = WaitedSession::Ours);

// Starts `argv` in a session of its own, with its standard streams on /dev/null, and does not wait
// for it: it is never killed or reaped by this process (its parent ends at once, so it belongs
// to the system). Returns once the program has started; fails when it cannot be, with the
// system's error number as the error's code.
Result<void> start_detached(const std::vector<std::string>& argv);

// The absolute path of `name` found on PATH (or `name` itself when it holds a "/" and is
// executable), or nothing.
std::optional<std::string> find_program(const std::string& name);
