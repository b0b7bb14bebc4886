#include "shell/dispatcher.h"

#include <utility>

#include "shell/command_table.h"

namespace shell {

bool Dispatcher::dispatch_command(framework::Invocation inv) const {
  const Command* command = find_command(inv.command());
  if (command == nullptr) {
    inv.release();
    return false;
  }
  if (command->kind == CommandKind::Sync) {
    command->handler(std::move(inv));
  } else {
    runtime_.spawn([handler = command->handler, inv = std::move(inv)]() mutable {
      handler(std::move(inv));
    });
  }
  return true;
}

}  // namespace shell
