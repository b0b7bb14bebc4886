#include "shell/dispatcher.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app_handle.h"
#include "framework/call_codec.h"
#include "platform/panic.h"
#include "platform/serving_thread.h"
#include "shell/command_table.h"

namespace shell {
namespace {

// The call a task runs; kept outside the task so that a refused call can still be answered.
struct PendingCall {
  CommandHandler handler;
  framework::Invocation inv;
};

// The value of the text argument `name`, or empty.
std::string_view text_argument(const framework::Invocation& inv, std::string_view name) {
  if (name.empty()) return {};
  if (const auto* body = std::get_if<framework::Json>(&inv.body()); body && body->is_object()) {
    const auto it = body->find(name);
    if (it != body->end() && it->is_string()) return it->get_ref<const std::string&>();
  }
  return {};
}

// Who asked, as the page names the technician a request came from (what the signaling service
// says of it, else its peer connection); empty for the person's own calls.
std::string_view requester(const framework::Invocation& inv) {
  return framework::call_requester(inv.body());
}

// A keyed strand is the requester's own: another technician that names the same transfer or
// terminal neither waits behind it nor adds to what waits on it.
std::string strand_key(const Strand& strand, const framework::Invocation& inv) {
  std::string key(strand.resource);
  if (!strand.key_argument.empty()) {
    key += requester(inv);
    key += '\0';
  }
  key += text_argument(inv, strand.key_argument);
  return key;
}

// What a technician's requests may keep on the blocking pool: all technicians together, and
// this one. The person's own calls and the housekeeping count against neither.
void add_technician_budgets(std::vector<command::Budget>& budgets, std::string_view who) {
  if (who.empty()) return;
  budgets.push_back({"technicians", command::AsyncRuntime::kTechniciansShare});
  std::string key("technician\0", 11);
  key += who;
  budgets.push_back({std::move(key), command::AsyncRuntime::kOneTechnicianShare});
}

// What a call holds while it waits on its strand: its bytes, or its texts (the JSON around them
// is small next to a terminal's input).
std::size_t call_weight(const framework::Invocation& inv) {
  if (const auto* bytes = std::get_if<framework::Bytes>(&inv.body())) return bytes->size();
  std::size_t weight = 0;
  const auto& body = std::get<framework::Json>(inv.body());
  if (!body.is_object()) return weight;
  for (const auto& value : body) {
    if (value.is_string()) weight += value.get_ref<const std::string&>().size();
  }
  return weight;
}

std::string busy_text(BusyText text) {
  return text ? text() : std::string(command::kBlockingPoolBusy);
}

// Where the tasks of a row's strand go for one call, but for their weight.
struct StrandRoute {
  std::string key;
  command::StrandPost post;
  std::vector<command::Budget> budgets;
};

StrandRoute strand_route(const Command& command, const framework::Invocation& inv) {
  const command::Pool pool =
      command.kind == CommandKind::Worker ? command::Pool::Workers : command::Pool::Blocking;
  StrandRoute route{
      strand_key(command.strand, inv),
      {pool, command.strand.housekeeping ? command::Draw::Reserve : command::Draw::Shared, 0},
      {}};
  if (pool == command::Pool::Blocking && !command.strand.housekeeping) {
    add_technician_budgets(route.budgets, requester(inv));
  }
  return route;
}

// Why a post was refused, as the page is told: past the row's own named bound (`own_spent`), the
// row's text; past its strand's bound, the strand's; else the pool's. None when it started.
std::optional<std::string> refusal(command::Spawn spawn, const Command& command, bool own_spent) {
  switch (spawn) {
    case command::Spawn::Started:
      return std::nullopt;
    case command::Spawn::PoolFull:
      return std::string(command::kBlockingPoolBusy);
    case command::Spawn::OverBudget:
      return busy_text(own_spent ? command.budget.busy : nullptr);
    case command::Spawn::QueueFull:
      return busy_text(command.strand.full);
  }
  return std::string(command::kBlockingPoolBusy);
}

// The page-call thread serves every window: a handler's panic there ends its own call, which its
// invocation answers with an error as it unwinds, and the thread goes on serving the others.
void run_contained(CommandHandler handler, framework::Invocation inv) {
  (void)catch_panic([&] { handler(std::move(inv)); });
}

}  // namespace

bool Dispatcher::dispatch_command(framework::Invocation inv) const {
  const Command* command = find_command(inv.command());
  if (command == nullptr) {
    inv.release();
    return false;
  }
  const WindowNeed& need = command->window;
  if (!inv.has_app() || (need.label.empty() && need.label_argument.empty() && !need.every)) {
    run(*command, std::move(inv));
    return true;
  }
  std::string label(need.label_argument.empty() ? need.label
                                                : text_argument(inv, need.label_argument));
  // A call that names no window runs at once: its handler rejects it.
  if (label.empty() && !need.every) {
    run(*command, std::move(inv));
    return true;
  }
  const framework::AppHandle app = inv.app();
  auto call = std::make_shared<PendingCall>(command->handler, std::move(inv));
  auto then = [this, command, call, label](std::optional<Error> failed) {
    if (failed && command->window.rebuild != nullptr) {
      return call->inv.reject(fmt::format("{}{}", command->window.rebuild->failure, failed->text));
    }
    if (failed) {
      return call->inv.reject(fmt::format("window {} could not be built: {}", label, failed->text));
    }
    run(*command, std::move(call->inv));
  };
  if (need.rebuild != nullptr) {
    app.build_window(need.rebuild->definition(), std::move(then));
  } else {
    app.when_built(label, std::move(then));
  }
  return true;
}

void Dispatcher::run(const Command& command, framework::Invocation inv) const {
  if (command.kind == CommandKind::Immediate) {
    const platform::NoBrowserWaits at_once(command.name);
    return run_contained(command.handler, std::move(inv));
  }
  if (command.kind == CommandKind::Browser) {
    const platform::BrowserWaitBound bound(kBrowserCallBound);
    return run_contained(command.handler, std::move(inv));
  }
  auto call = std::make_shared<PendingCall>(command.handler, std::move(inv));
  command::Task task = [call] { call->handler(std::move(call->inv)); };
  const command::Pool pool =
      command.kind == CommandKind::Worker ? command::Pool::Workers : command::Pool::Blocking;
  command::Spawn spawn = command::Spawn::Started;
  // Which budget refused the call; the row's own comes first, with its own text.
  std::size_t spent = 0;
  const Budget& own = command.budget;
  if (!command.strand.resource.empty()) {
    StrandRoute route = strand_route(command, call->inv);
    route.post.weight = call_weight(call->inv);
    spawn = runtime_.try_spawn_on_strand(route.key, route.post, std::move(task), route.budgets);
    spent = 1;  // no budget of the row's own
  } else if (pool == command::Pool::Workers) {
    runtime_.spawn(std::move(task));
  } else {
    const std::string_view who = requester(call->inv);
    std::vector<command::Budget> budgets;
    if (own.limit > 0) {
      std::string key(own.group.empty() ? command.name : own.group);
      key += '\0';
      key += text_argument(call->inv, own.key_argument);
      budgets.push_back({std::move(key), own.limit});
    } else {
      spent = 1;
    }
    std::string row_key(command.name);
    row_key += '\0';
    row_key += who;
    budgets.push_back({std::move(row_key), kRowBudget});
    add_technician_budgets(budgets, who);
    std::size_t refused = 0;
    spawn = runtime_.try_spawn_blocking(std::move(task), command::Draw::Shared, budgets, &refused);
    spent += refused;
  }
  if (auto refused = refusal(spawn, command, spent == 0)) call->inv.reject(std::move(*refused));
}

StrandPost Dispatcher::strand_of(const framework::Invocation& inv) const {
  const Command* row = find_command(inv.command());
  if (row == nullptr || row->strand.resource.empty()) return nullptr;
  auto route = std::make_shared<const StrandRoute>(strand_route(*row, inv));
  return [runtime = &runtime_, row, route](command::Task task, std::size_t weight) -> Result<void> {
    command::StrandPost post = route->post;
    post.weight = weight;
    const command::Spawn spawn =
        runtime->try_spawn_on_strand(route->key, post, std::move(task), route->budgets);
    if (auto refused = refusal(spawn, *row, false)) return fail(std::move(*refused));
    return {};
  };
}

}  // namespace shell
