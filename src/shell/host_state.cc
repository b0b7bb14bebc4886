#include "shell/host_state.h"

#include <fstream>
#include <sstream>

#include "command/args.h"
#include "command/reply.h"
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

// The value of an os-release assignment: shell-style quoting with ", ' or none, where a backslash
// keeps the next character as is.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> pretty_name_of(std::string_view os_release) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= os_release.size()) {
    std::size_t end = os_release.find('\n', start);
    if (end == std::string_view::npos) end = os_release.size();
    const std::string_view line = os_release.substr(start, end - start);
    if (line.starts_with(kKey)) found = unquote(line.substr(kKey.size()));
    start = end + 1;
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::string os_pretty_name(const std::filesystem::path& root) {
  for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
    std::ifstream in(root / file);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    return pretty_name_of(text.str()).value_or("Linux");
  }
  return "Linux";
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
