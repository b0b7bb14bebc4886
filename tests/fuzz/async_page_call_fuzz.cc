// Page calls of asynchronous commands through the real dispatcher: the invocation crosses to a
// task of the asynchronous runtime, whose thread reads the arguments and answers. A command of
// the table, a calling window and a body of any bytes, read as the bridge reads it. The commands
// here keep their effects inside the process (the page's health reports, the overlays, which
// find no display) or are refused before they reach the system (the supervisor's, whose pipe
// folder here is one it refuses to trust, and those behind the technician's grant, never given).
// Oracles: every call is answered, once, from a thread of the runtime (or refused at once by the
// dispatcher, when its kind's budget or its strand is full), and every answer can be written to
// the page; no supervisor command succeeds, since no supervisor is reachable.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "bridge_body.h"
#include "command/async_runtime.h"
#include "fuzz_support.h"
#include "platform/clock.h"
#include "shell/command_table.h"
#include "shell/dispatcher.h"
#include "shell/shell_app.h"
#include "supervisor_pipe/supervisor_link.h"

namespace {

constexpr std::string_view kCommands[] = {
    "ui_heartbeat",   "host_signaling_state", "ui_breadcrumb",       "set_annotations",
    "set_watermark",  "set_black_screen",     "audit_uac_action",    "approve_uac",
    "request_reboot", "run_approved_script",  "install_approved_app",
};
// The first of kCommands that reaches for the supervisor.
constexpr std::size_t kFirstSupervisorCommand = 6;
constexpr const char* kWindows[] = {"main", "chat"};

using fuzz::check;

// The calls' application holds what start-up manages for these commands: the supervisor link
// over the environment's pipe folder.
struct Harness {
  Harness() { handle.manage(supervisor_pipe::supervisor_link_from_environment(clock)); }

  SystemClock clock;
  shell::ShellApp app;
  framework::AppHandle handle = app.handle();
  command::AsyncRuntime runtime;
  shell::Dispatcher dispatcher{runtime};
};

Harness& harness() {
  static Harness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::unsetenv("DISPLAY");
  const auto& scratch = fuzz::scratch_folder();
  for (const char* dir : {"home", "data", "machine", "pipes"}) {
    std::filesystem::create_directories(scratch / dir);
  }
  ::chmod((scratch / "pipes").c_str(), 0777);  // writable by all: the connector refuses it
  ::setenv("HOME", (scratch / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  ::setenv("TLP_MACHINE_DATA_DIR", (scratch / "machine").c_str(), 1);
  ::setenv("TLP_PIPE_DIR", (scratch / "pipes").c_str(), 1);
  for (std::string_view name : kCommands) {
    const shell::Command* c = shell::find_command(name);
    check(c != nullptr && c->kind != shell::CommandKind::Immediate);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t index = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kCommands) - 1);
  const std::string label = in.PickValueInArray(kWindows);
  const bool raw = in.ConsumeBool();
  auto body = fuzz::bridge_body(raw, in.ConsumeRemainingBytesAsString());
  if (!body) return 0;  // refused by the bridge before any command runs

  std::promise<framework::Answer> answered;
  auto answer = answered.get_future();
  const auto caller = std::this_thread::get_id();
  framework::Invocation inv(std::string(kCommands[index]), std::move(*body), label,
                            &harness().handle,
                            [&answered, caller](framework::Answer a) {
                              check(std::this_thread::get_id() != caller || !a.ok);
                              answered.set_value(std::move(a));  // a second answer throws
                            });
  check(harness().dispatcher.dispatch_command(std::move(inv)));
  check(answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
  const framework::Answer a = answer.get();
  if (a.ok) {
    check(index < kFirstSupervisorCommand);
    if (const auto* json = std::get_if<framework::Json>(&a.reply)) (void)json->dump();
  } else {
    (void)framework::Json(a.error).dump();
  }
  return 0;
}
