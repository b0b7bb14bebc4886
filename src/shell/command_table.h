// The fixed table of the commands the pages can call: every command's wire name, whether it runs
// on the calling thread or as a task of the asynchronous runtime, and its handler. The table is
// built into the program and never changes; a command is added by replacing its row's handler.
//
// Thread: any (the table is constant).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "framework/invocation.h"

namespace shell {

// A handler owns the invocation and answers it, or leaves it to a task it started.
using CommandHandler = void (*)(framework::Invocation);

enum class CommandKind {
  Sync,   // runs to completion on the thread that delivers page calls
  Async,  // runs as a task on the asynchronous runtime
};

struct Command {
  std::string_view name;
  CommandKind kind;
  CommandHandler handler;
};

// Every row, ordered by name length and then by bytes.
std::span<const Command> command_table();

// The row whose name is `name` byte for byte, or null. No allocation, no hashing.
const Command* find_command(std::string_view name);

// The answer of a command whose feature this build does not hold.
std::string not_available_text(std::string_view command);
void not_built(framework::Invocation inv);

}  // namespace shell
