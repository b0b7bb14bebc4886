#include "shell/init_capture.h"

#include <fmt/format.h>

#include "command/args.h"
#include "command/reply.h"
#include "platform/log.h"
#include "platform/panic.h"
#include "shell/command_table.h"

namespace shell {
namespace {

constexpr std::string_view kLog = "tessaline_pro::screen";
constexpr std::string_view kCommand = "init_capture";

// This build holds no screen capture: the initialisation answers as a command that is not built.
Result<void> capture_initialisation_of_this_build(std::uint32_t) {
  return fail(not_available_text(kCommand));
}

}  // namespace

void run_init_capture(framework::Invocation inv, const CaptureInit& initialise) {
  command::Args args(inv);
  const auto display_id = args.required<std::uint32_t>("displayId");
  if (!display_id) return;
  hostlog::info(kLog, "Initializing screen capture for display {}", *display_id);
  Result<void> result;
  if (!catch_panic([&] { result = initialise(*display_id); })) {
    hostlog::error(kLog, "PANIC capturé dans {} — capture KO, HID préservé", kCommand);
    return command::reply_error(inv, fmt::format("panic dans {}", kCommand));
  }
  command::reply(inv, result);
}

void init_capture(framework::Invocation inv) {
  run_init_capture(std::move(inv), capture_initialisation_of_this_build);
}

}  // namespace shell
