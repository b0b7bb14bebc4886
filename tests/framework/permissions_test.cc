#include "framework/permissions.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

const CallOrigin kMain{"main", "main", true, "http://app.localhost/index.html"};

Capability devtools_off() {
  return Capability{"pcl-b1-devtools-off", true, {}, {"*"}, {"*"},
                    {"core:webview:deny-internal-toggle-devtools"}};
}

TEST(PermissionLayer, NothingIsGrantedAtStart) {
  PermissionLayer layer(builtin_manifests());
  EXPECT_FALSE(layer.allows("plugin:webview|internal_toggle_devtools", kMain));
  EXPECT_FALSE(layer.allows("plugin:event|listen", kMain));
}

TEST(PermissionLayer, GrantFollowsContextAndWindowPatterns) {
  PermissionLayer layer(builtin_manifests());
  ASSERT_TRUE(layer.add_capability(
      Capability{"grant", true, {}, {"ma*"}, {"*"}, {"core:webview:default"}}));
  struct Case {
    const char* name;
    CallOrigin origin;
    bool want;
  };
  const Case kCases[] = {
      {"local main", kMain, true},
      {"local chat: pattern does not match", {"chat", "chat", true, "http://app.localhost/"}, false},
      {"remote main: local grant only", {"main", "main", false, "https://example.test/"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layer.allows("plugin:webview|internal_toggle_devtools", c.origin), c.want);
  }
}

TEST(PermissionLayer, DenialWinsOverAnyGrant) {
  PermissionLayer layer(builtin_manifests());
  ASSERT_TRUE(layer.add_capability(Capability{"all", true, {}, {"*"}, {"*"}, {"core:default"}}));
  ASSERT_TRUE(layer.allows("plugin:webview|internal_toggle_devtools", kMain));
  ASSERT_TRUE(layer.add_capability(devtools_off()));
  EXPECT_FALSE(layer.allows("plugin:webview|internal_toggle_devtools", kMain));
}

TEST(PermissionLayer, UnknownReferencesFailAndChangeNothing) {
  PermissionLayer layer(builtin_manifests());
  for (const char* ref : {"core:nothing:allow-x", "core:webview:allow-nothing", "nocolon"}) {
    SCOPED_TRACE(ref);
    EXPECT_FALSE(layer.add_capability(
        Capability{"bad", true, {}, {"*"}, {"*"}, {"core:webview:default", ref}}));
  }
  EXPECT_FALSE(layer.allows("plugin:webview|internal_toggle_devtools", kMain));
}

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  };
  const Case kCases[] = {
      {"*", "", true},         {"*", "main", true},        {"main", "main", true},
      {"main", "mainx", false}, {"session-*", "session-1", true}, {"session-?", "session-12", false},
      {"*-1", "session-1", true}, {"a*b*c", "axxbyyc", true},  {"a*b*c", "axxbyy", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    EXPECT_EQ(glob_match(c.pattern, c.text), c.want);
  }
}

}  // namespace
}  // namespace framework
