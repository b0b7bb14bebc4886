// The terminal and process commands through the command surface, where no shell starts: argument
// errors, ids that are not open, input that is not strict base64.
#include <gtest/gtest.h>

#include "admin/terminal_registry.h"
#include "platform/clock.h"
#include "shell/shell_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace admin {
namespace {

using framework::Json;

TEST(TerminalCommands, WithoutAnOpenTerminal) {
  TempDir dir;
  ScopedEnv env;
  env.set("TLP_MACHINE_DATA_DIR", dir.path().c_str());
  shell::ShellApp app;
  SystemClock clock;
  app.handle().manage(
      TerminalService(std::make_unique<TerminalRegistry>(clock, login_shell_candidates)));
  auto call = [&app](const std::string& command, Json body) {
    return shell::show(app.call(command, std::move(body)));
  };
  struct Case {
    std::string_view command;
    Json body;
    std::string want;
  };
  const Case kCases[] = {
      {"term_close", {{"id", "term-9"}}, "ok null"},
      {"term_write", {{"id", "term-9"}, {"dataB64", "bHMK"}}, "ok null"},
      {"term_write", {{"id", "term-9"}, {"dataB64", "bHM"}}, "error Entrée invalide."},
      {"term_resize", {{"id", "term-9"}, {"cols", 0}, {"rows", 5000}}, "ok null"},
      {"term_resize",
       {{"id", "term-9"}, {"cols", 70000}, {"rows", 5}},
       "error invalid args `cols` for command `term_resize`: invalid value: integer `70000`, "
       "expected u16"},
      {"term_open",
       {{"id", "term-9"}, {"viewerId", "v"}, {"cols", 80}, {"rows", 24}, {"onEvent", 7}},
       "error invalid args `onEvent` for command `term_open`: invalid value: 7, expected a "
       "channel"},
      {"pm_kill_process",
       {{"pid", 4}, {"viewerId", "v"}},
       "error Ce processus système ne peut pas être terminé."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body.dump());
    EXPECT_EQ(call(std::string(c.command), c.body), c.want);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "terminal.log"));
}

}  // namespace
}  // namespace admin
