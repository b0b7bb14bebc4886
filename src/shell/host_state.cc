#include "shell/host_state.h"

#include "command/args.h"
#include "command/reply.h"
#include "platform/os_release.h"
#include "shell/hostlog.h"
#include "shell/machine_id.h"

namespace shell {

namespace {

std::string copy_under(std::mutex& mutex, const std::string& text) {
  std::lock_guard lock(mutex);
  return text;
}

void set_status(framework::Invocation inv, std::string_view status, std::string_view answer) {
  command::Args args(inv);
  auto* state = args.state<command::AppState>();
  if (!state) return;
  {
    std::lock_guard lock(state->status_mutex);
    state->status = status;
  }
  command::reply(inv, answer);
}

}  // namespace

std::optional<std::string> pretty_name_of(std::string_view os_release) {
  return os_release_value(os_release, "PRETTY_NAME");
}

std::string os_pretty_name(const std::filesystem::path& root) {
  const auto text = read_os_release(root);
  if (!text) return "Linux";
  return pretty_name_of(*text).value_or("Linux");
}

void get_machine_id(framework::Invocation inv) {
  command::Args args(inv);
  auto* state = args.state<command::AppState>();
  if (!state) return;
  command::reply(inv, copy_under(state->machine_id_mutex, state->machine_id));
}

void get_machine_info(framework::Invocation inv) {
  command::reply(inv, MachineInfo{compute_machine_id(), "linux", os_pretty_name()});
}

void get_status(framework::Invocation inv) {
  command::Args args(inv);
  auto* state = args.state<command::AppState>();
  if (!state) return;
  command::reply(inv, copy_under(state->status_mutex, state->status));
}

void start_service(framework::Invocation inv) {
  set_status(std::move(inv), "online", "Service started");
}

void stop_service(framework::Invocation inv) {
  set_status(std::move(inv), "offline", "Service stopped");
}

void log_frontend(framework::Invocation inv) {
  command::Args args(inv);
  const auto message = args.required<std::string>("message");
  if (!message) return;
  hostlog::info(hostlog::kFrontendLog, "{}", *message);
  command::reply(inv, nullptr);
}

void set_active_viewers(framework::Invocation inv) {
  command::Args args(inv);
  auto* viewers = args.state<command::ActiveViewers>();
  if (!viewers) return;
  const auto count = args.required<std::uint32_t>("count");
  if (!count) return;
  viewers->count.exchange(*count);
  command::reply(inv, nullptr);
}

void take_close_confirm_pending(framework::Invocation inv) {
  command::Args args(inv);
  auto* state = args.state<command::CloseConfirmPending>();
  if (!state) return;
  bool was;
  {
    std::lock_guard lock(state->mutex);
    was = std::exchange(state->pending, false);
  }
  command::reply(inv, was);
}

}  // namespace shell
