#include "files/external_url.h"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "command/args.h"
#include "command/reply.h"
#include "platform/process_runner.h"
#include "platform/shell_handoff.h"

namespace files {

namespace {
constexpr std::chrono::milliseconds kOpenerWait{5000};
}  // namespace

bool is_openable_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

Result<void> open_url_in_browser(std::string_view url) {
  if (!is_openable_url(url)) return fail("URL non autorisée (http/https uniquement).");
  // xdg-open returns once the desktop has the address; one that hands it to a browser it waits
  // on is left running after the wait.
  auto opened =
      run_program_waiting({"xdg-open", std::string(url)}, kOpenerWait, WaitedSession::Own);
  if (!opened) {
    return fail(fmt::format("Ouverture du navigateur refusée (code {}).", kShellNoProgram));
  }
  switch (opened->kind) {
    case ProgramEnd::Kind::Exited:
      if (opened->exit_code == 0) return {};
      return fail(fmt::format("Ouverture du navigateur refusée (code {}).", opened->exit_code));
    case ProgramEnd::Kind::Signalled:
      return fail("Ouverture du navigateur refusée (code 0).");
    case ProgramEnd::Kind::StillRunning:
      return {};
  }
  return {};
}

void open_external_url(framework::Invocation inv) {
  command::Args args(inv);
  const auto url = args.required<std::string>("url");
  if (!url) return;
  command::reply(inv, open_url_in_browser(*url));
}

}  // namespace files
