// The command dispatcher: the one function through which every page call reaches the program.
// It finds the command by its exact name in the command table and hands the whole invocation to
// the command's handler; it reads no argument but the one that names a keyed strand, keeps no state
// and writes no log.
//
// Thread: dispatch_command on the thread that delivers page calls (the main thread). Immediate
// handlers run there and have answered when it returns; the others run where their kind says
// (the workers or the blocking pool, on their strand when they have one) and answer later from
// that thread. A call the full blocking pool refuses is answered at once with
// command::kBlockingPoolBusy; a call past its budget, or past its strand's bound, at once with
// its row's text for it. A call that needs a window start-up is still building waits, holding no
// thread, for that build, and runs as a task of the loop when it has ended (WindowNeed). A panic of
// a handler, wherever it runs, ends its call only, which the framework answers
// "panic dans {command}".
// Ownership: the shell assembly owns the runtime and the dispatcher, the runtime declared first.
#pragma once

#include <cstddef>
#include <functional>

#include "command/async_runtime.h"
#include "framework/invocation.h"
#include "platform/result.h"
#include "shell/command_table.h"

namespace shell {

// Posts work on one strand as a call of its row is posted (the same draw and budgets), `weight`
// its bytes; refused with the text the page gets.
using StrandPost = std::function<Result<void>(command::Task task, std::size_t weight)>;

class Dispatcher {
 public:
  explicit Dispatcher(command::AsyncRuntime& runtime) : runtime_(runtime) {}

  // True when the name is a command (answered, or a task will answer); false when it is unknown,
  // and the invocation is then released unanswered for the framework to answer
  // "Command {} not found".
  bool dispatch_command(framework::Invocation inv) const;

  // Runs `command`'s handler with `inv` where its kind and strand say (dispatch_command after the
  // lookup).
  void run(const Command& command, framework::Invocation inv) const;

  // The strand of `inv`'s call, for work that reaches the call's resource by another road (the
  // bodies posted to a transfer's write intake) and runs with its calls, in turn; null when the
  // call's row has no strand.
  StrandPost strand_of(const framework::Invocation& inv) const;

 private:
  command::AsyncRuntime& runtime_;
};

// The dispatcher, for the handlers whose resource takes work by another road (strand_of).
// Managed by start-up.
struct CallStrands {
  const Dispatcher* dispatcher = nullptr;
};

}  // namespace shell
