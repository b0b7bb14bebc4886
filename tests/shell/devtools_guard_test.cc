#include "shell/devtools_guard.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(DevtoolsGuard, SwitchFilter) {
  struct Case { std::string_view name, in, want; };
  const Case kCases[] = {
      {"port dropped", "--a --remote-debugging-port=9222 --b", "--a --b"},
      {"upper case dropped", "--Remote-Debugging-Port=1", ""},
      {"one dash dropped", "-load-extension x", "x"},
      {"slash dropped", "/user-data-dir=C:\\x", ""},
      {"no value dropped", "--remote-allow-origins", ""},
      {"longer name passes", "--remote-debugging-portx=1", "--remote-debugging-portx=1"},
      {"bare name passes", "remote-debugging-port", "remote-debugging-port"},
      {"three dashes pass", "---load-extension", "---load-extension"},
      {"empty names pass", "--=1 - /", "--=1 - /"},
      {"white space collapses", "  --a \t\n --b\xE2\x80\x83--c ", "--a --b --c"},
      {"only white space", " \t ", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(filter_browser_arguments(c.in), c.want) << c.name;
}

TEST(DevtoolsGuard, EnvironmentNames) {
  struct Case { std::string_view name; bool removed; };
  const Case kCases[] = {{"WEBVIEW2_USER_DATA_FOLDER", true},
                         {"webview2_additional_browser_arguments", true},
                         {"WEBVIEW2_", true},
                         {"WEBVIEW2", false},
                         {"MY_WEBVIEW2_X", false},
                         {"tlp_test_devtools_port", true}};
  for (const auto& c : kCases) EXPECT_EQ(is_webview_environment_name(c.name), c.removed) << c.name;
}

TEST(DevtoolsGuard, StripsInEnvironmentOrder) {
  setenv("WEBVIEW2_TEST_ONE", "1", 1);
  setenv("webview2_test_two", "2", 1);
  setenv("KEEP_WEBVIEW2_X", "3", 1);
  const auto removed = strip_webview_environment();
  EXPECT_NE(std::find(removed.begin(), removed.end(), "WEBVIEW2_TEST_ONE"), removed.end());
  EXPECT_NE(std::find(removed.begin(), removed.end(), "webview2_test_two"), removed.end());
  EXPECT_EQ(std::getenv("WEBVIEW2_TEST_ONE"), nullptr);
  EXPECT_EQ(std::getenv("webview2_test_two"), nullptr);
  EXPECT_STREQ(std::getenv("KEEP_WEBVIEW2_X"), "3");
  unsetenv("KEEP_WEBVIEW2_X");
}

}  // namespace
}  // namespace shell
