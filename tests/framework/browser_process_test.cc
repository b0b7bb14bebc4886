#include "framework/chromium/browser_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace framework {
namespace {

std::vector<std::string> with_prefix(const std::vector<std::string>& args, std::string_view p) {
  std::vector<std::string> out;
  std::copy_if(args.begin(), args.end(), std::back_inserter(out),
               [&](const std::string& a) { return a.starts_with(p); });
  return out;
}

// The features the framework always switches off: loopback access checks, and services that
// would reach outside servers.
const std::string kOurs =
    "LocalNetworkAccessChecks,PrivateNetworkAccessSendPreflights,NetworkTimeServiceQuerying,"
    "OptimizationHints,PreconnectToSearch,AimEnabled,AutofillServerCommunication";

TEST(BrowserArguments, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    bool root;
    std::vector<std::string> disable_features;
    bool sandbox_off;
  };
  const Case kCases[] = {
      {"no program switches", {}, false,
       {"--disable-features=" + kOurs}, false},
      {"the program's disabled features join ours in one switch",
       {"--disable-renderer-backgrounding", "--disable-features=CalculateNativeWinOcclusion"}, false,
       {"--disable-features=" + kOurs + ",CalculateNativeWinOcclusion"},
       false},
      {"two of them, and an empty one", {"--disable-features=A", "--disable-features=", "--disable-features=B"},
       false,
       {"--disable-features=" + kOurs + ",A,B"},
       false},
      {"as root", {}, true,
       {"--disable-features=" + kOurs}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LaunchOptions o;
    o.profile_dir = "/p";
    o.switches = c.switches;
    o.first_url = "data:,x";
    const auto args = browser_arguments(o, c.root);
    EXPECT_EQ(with_prefix(args, "--disable-features="), c.disable_features);
    EXPECT_EQ(!with_prefix(args, "--no-sandbox").empty(), c.sandbox_off);
    EXPECT_EQ(args.front(), "--remote-debugging-pipe");
    EXPECT_EQ(args.back(), "--app=data:,x");
    EXPECT_EQ(with_prefix(args, "--user-data-dir="), std::vector<std::string>{"--user-data-dir=/p"});
    for (const auto& s : c.switches) {
      if (s.starts_with("--disable-features=")) continue;
      EXPECT_NE(std::find(args.begin(), args.end(), s), args.end());
    }
  }
}

// The state letter of a process ('Z' for one ended and not reaped), or 0 once it is gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// A browser that ended on its own is seen ended but not reaped: its number, which is its group's,
// cannot go to another process (another program's browser, say) before terminate() has ended the
// helpers left in that group. Signalling the group after the reaping could end a stranger's.
TEST(BrowserProcess, AnEndedBrowsersGroupIsEndedBeforeItsNumberIsFreed) {
  TempDir dir;
  const auto script = dir / "browser";
  write_file(script, "#!/bin/sh\nsleep 60 &\necho $! > " + (dir / "helper").string() + "\nexit 3\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  LaunchOptions options;
  options.executable = script.string();
  options.profile_dir = dir.path();
  options.first_url = "data:,x";
  auto browser = BrowserProcess::launch(options);
  ASSERT_TRUE(browser) << browser.error().text;
  const pid_t pid = browser->pid();

  ASSERT_TRUE(eventually([&] { return browser->poll_exit().has_value(); }));
  const int status = *browser->poll_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(process_state(pid), 'Z') << "the number stays the browser's";
  ASSERT_TRUE(eventually([&] { return !read_file(dir / "helper").empty(); }));
  const pid_t helper = std::stoi(read_file(dir / "helper"));
  EXPECT_NE(process_state(helper), 0) << "the helper outlived the browser";

  browser->terminate();
  EXPECT_EQ(process_state(pid), 0) << "reaped";
  EXPECT_TRUE(eventually([&] { const char s = process_state(helper); return s == 0 || s == 'Z'; }))
      << "the helper ended with the group";
  EXPECT_EQ(browser->pid(), -1);
}

}  // namespace
}  // namespace framework
