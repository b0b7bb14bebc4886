#include "capture/capture_experiment_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/shell_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace gdm_spike {
namespace {

struct Folders {
  TempDir machine, user;
  ScopedEnv env;
  Folders() {
    env.set("TLP_MACHINE_DATA_DIR", machine.path().c_str());
    env.set("XDG_DATA_HOME", user.path().c_str());
    std::filesystem::create_directories(user.path() / "TessalinePro");
  }
  void write(const std::filesystem::path& dir, std::string_view text) {
    std::ofstream(dir / "gdm-spike.enable", std::ios::binary) << text;
  }
};

TEST(GdmSpikeCommands, MarkerPresenceAndText) {
  struct Case {
    std::string_view name;
    std::optional<std::string> machine, user;
    std::string enabled, text;
  };
  const Case kCases[] = {
      {"no marker", std::nullopt, std::nullopt, "ok false", R"(ok "")"},
      {"user folder only", std::nullopt, "show", "ok true", R"(ok "show")"},
      {"machine folder first",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "offscreen fakeui",
       "show", "ok true", R"(ok "offscreen fakeui")"},
      {"empty machine marker still wins", "", "show", "ok true", R"(ok "")"},
      {"not UTF-8 reads as empty", "show \xFF", std::nullopt, "ok true", R"(ok "")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Folders f;
    if (c.machine) f.write(f.machine.path(), *c.machine);
    if (c.user) f.write(f.user.path() / "TessalinePro", *c.user);
    shell::ShellApp app;
    EXPECT_EQ(shell::show(app.call("gdm_spike_is_enabled")), c.enabled);
    EXPECT_EQ(shell::show(app.call("gdm_spike_marker_text")), c.text);
  }
}

TEST(GdmSpikeCommands, OffscreenMovesAndShowsThenHides) {
  shell::ShellApp app;
  auto& main = app.window("main");
  EXPECT_EQ(shell::show(app.call("gdm_spike_set_offscreen", framework::Json{{"enable", true}})),
            "ok null");
  EXPECT_EQ(main.position, (framework::Point{-32000, -32000}));
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(shell::show(app.call("gdm_spike_set_offscreen", framework::Json{{"enable", false}})),
            "ok null");
  EXPECT_FALSE(main.visible);
  const auto ops = main.ops.size();
  EXPECT_EQ(shell::show(app.call("gdm_spike_set_offscreen")),
            "error command gdm_spike_set_offscreen missing required key enable");
  EXPECT_EQ(main.ops.size(), ops);
}

}  // namespace
}  // namespace gdm_spike
