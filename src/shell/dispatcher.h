// The command dispatcher: the one function through which every page call reaches the program.
// It finds the command by its exact name in the command table and hands the whole invocation to
// the command's handler; it reads no arguments, keeps no state and writes no log.
//
// Thread: dispatch_command on the thread that delivers page calls (the main thread). Synchronous
// handlers run there and have answered when it returns; asynchronous ones run as tasks of the
// runtime and answer later from its threads.
// Ownership: the shell assembly owns the runtime and the dispatcher, the runtime declared first.
#pragma once

#include "command/async_runtime.h"
#include "framework/invocation.h"

namespace shell {

class Dispatcher {
 public:
  explicit Dispatcher(command::AsyncRuntime& runtime) : runtime_(runtime) {}

  // True when the name is a command (answered, or a task will answer); false when it is unknown,
  // and the invocation is then released unanswered for the framework to answer
  // "Command {} not found".
  bool dispatch_command(framework::Invocation inv) const;

 private:
  command::AsyncRuntime& runtime_;
};

}  // namespace shell
