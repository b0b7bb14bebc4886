#include "shell/dispatcher.h"

#include <memory>
#include <string>
#include <utility>

#include "shell/command_table.h"

namespace shell {
namespace {

// The call a task runs; kept outside the task so that a refused call can still be answered.
struct PendingCall {
  CommandHandler handler;
  framework::Invocation inv;
};

std::string strand_key(const Strand& strand, const framework::Invocation& inv) {
  std::string key(strand.resource);
  if (strand.key_argument.empty()) return key;
  if (const auto* body = std::get_if<framework::Json>(&inv.body()); body && body->is_object()) {
    const auto it = body->find(strand.key_argument);
    if (it != body->end() && it->is_string()) key += it->get_ref<const std::string&>();
  }
  return key;
}

}  // namespace

bool Dispatcher::dispatch_command(framework::Invocation inv) const {
  const Command* command = find_command(inv.command());
  if (command == nullptr) {
    inv.release();
    return false;
  }
  run(*command, std::move(inv));
  return true;
}

void Dispatcher::run(const Command& command, framework::Invocation inv) const {
  if (command.kind == CommandKind::Immediate || command.kind == CommandKind::Browser) {
    return command.handler(std::move(inv));
  }
  auto call = std::make_shared<PendingCall>(command.handler, std::move(inv));
  command::Task task = [call] { call->handler(std::move(call->inv)); };
  const command::Pool pool =
      command.kind == CommandKind::Worker ? command::Pool::Workers : command::Pool::Blocking;
  bool started = true;
  if (!command.strand.resource.empty()) {
    started = runtime_.try_spawn_on_strand(strand_key(command.strand, call->inv), pool,
                                           std::move(task));
  } else if (pool == command::Pool::Workers) {
    runtime_.spawn(std::move(task));
  } else {
    started = runtime_.try_spawn_blocking(std::move(task));
  }
  if (!started) call->inv.reject(std::string(command::kBlockingPoolBusy));
}

}  // namespace shell
