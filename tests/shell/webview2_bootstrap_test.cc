#include "shell/webview2_bootstrap.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace shell {
namespace {

TEST(Webview2Bootstrap, VersionFromTheBrowser) {
  struct Case { std::string_view out; std::optional<std::string> want; };
  const Case kCases[] = {
      {"Chromium 156.0.8078.73 built on Debian GNU/Linux 12 (bookworm)\n", "156.0.8078.73"},
      {"Google Chrome 120.0.6099.109 \n", "120.0.6099.109"},
      {"Chromium 0.0.0.0\n", "0.0.0.0"},
      {"Chromium\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(parse_browser_version(c.out), c.want) << c.out;
}

TEST(Webview2Bootstrap, BrowserArguments) {
  using gdm_spike::GdmSpikeConfig;
  const std::string fixed(kFixedBrowserSwitches);
  EXPECT_EQ(fixed.size(), 254u);
  EXPECT_EQ(split_browser_arguments(fixed).back(), "--auto-select-desktop-capture-source=Entire screen");
  EXPECT_EQ(compose_browser_arguments(false, std::nullopt), fixed);
  EXPECT_EQ(compose_browser_arguments(false, GdmSpikeConfig{"Screen 1", false, true, true}),
            fixed + " --use-fake-ui-for-media-stream --auto-select-desktop-capture-source=\"Screen 1\"");
  EXPECT_EQ(compose_browser_arguments(false, GdmSpikeConfig{"", false, true, false}), fixed);
  EXPECT_EQ(compose_browser_arguments(true, GdmSpikeConfig{"S", false, true, true}), fixed);
}

TEST(Webview2Bootstrap, SwitchTextToArguments) {
  struct Case { std::string_view text; std::vector<std::string> want; };
  const Case kCases[] = {
      {"--a --b=1", {"--a", "--b=1"}},
      {"  --a \t\n --b  ", {"--a", "--b"}},
      {"", {}},
      // The capture source as the opt-in quotes it: the quotes delimit and go.
      {"--x --auto-select-desktop-capture-source=\"Screen 1\"",
       {"--x", "--auto-select-desktop-capture-source=Screen 1"}},
      {"--s=\"a\"b\" c\"", {"--s=ab c"}},
      {"\"\"", {""}},
      {"--s=\"a\"\"b\"", {"--s=a\"b"}},
      {"--s=a\\\"b", {"--s=a\"b"}},
      {"--s=a\\\\\"b c\"", {"--s=a\\b c"}},
      {"--p=C:\\dir\\ --q", {"--p=C:\\dir\\", "--q"}},
      {"--s=\"open", {"--s=open"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(split_browser_arguments(c.text), c.want) << c.text;
}

TEST(Webview2Bootstrap, MissingBrowserEndsWith1BeforeAnyLog) {
  TempDir home;
  ProcessOptions o;
  o.env = {{"HOME", home.path().string()}, {"TLP_BROWSER", "/nonexistent/chromium"},
           {"TLP_MACHINE_DATA_DIR", (home / "machine").string()}};
  const ProcessRun run = run_process(kHostBinary, {}, o);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("Le composant Chromium, nécessaire au fonctionnement de Velmora Lite"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(home / ".local"));
}

}  // namespace
}  // namespace shell
