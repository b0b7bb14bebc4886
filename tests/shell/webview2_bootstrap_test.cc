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

TEST(Webview2Bootstrap, VersionFromThePackageDatabase) {
  const std::string kStatus =
      "Package: chromium-common\nStatus: install ok installed\nVersion: 150.0.1.2-1\n\n"
      "Package: chromium\nStatus: install ok installed\nPriority: optional\n"
      "Version: 156.0.8078.149-1~deb12u1\nDescription: web browser\n continued line\n\n"
      "Package: gone\nStatus: deinstall ok config-files\nVersion: 1.0.0.0-1\n\n"
      "Package: epoch\nStatus: install ok installed\nVersion: 2:120.0.6099.109-1\n\n"
      "Package: zero\nStatus: install ok installed\nVersion: 0.0.0.0\n\n"
      "Package: short\nStatus: install ok installed\nVersion: 1.2-3\n";
  struct Case { std::string_view package; std::optional<std::string> want; };
  const Case kCases[] = {
      {"chromium", "156.0.8078.149"},  // not the paragraph of chromium-common before it
      {"epoch", "120.0.6099.109"},
      {"zero", "0.0.0.0"},
      {"gone", std::nullopt},   // its files are not installed
      {"short", std::nullopt},  // not a browser's four numbers
      {"absent", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(installed_package_version(kStatus, c.package), c.want) << c.package;
  EXPECT_EQ(installed_package_version("", "chromium"), std::nullopt);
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
