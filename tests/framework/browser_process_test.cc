#include "framework/chromium/browser_process.h"

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
}  // namespace framework
