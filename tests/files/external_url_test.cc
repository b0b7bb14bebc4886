#include "files/external_url.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace files {
namespace {

TEST(ExternalUrl, OnlyLowerCaseHttpAndHttps) {
  struct Case { std::string_view url; bool ok; };
  const Case kCases[] = {
      {"https://example.test/releases/1.73.0", true},
      {"http://example.test", true},
      {"HTTPS://example.test", false},
      {"Http://example.test", false},
      {"https:/example.test", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"--help https://example.test", false},
      {" https://example.test", false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_openable_url(c.url), c.ok) << c.url;
  EXPECT_EQ(open_url_in_browser("HTTPS://x.test").error().text,
            "URL non autorisée (http/https uniquement).");
}

// An opener on PATH that writes its arguments, one per line, to a file and exits with `code`;
// the opener is waited for, so the file is whole once the call returns.
struct FakeOpener {
  TempDir dir;
  ScopedEnv env;
  explicit FakeOpener(int code = 0) {
    write_file(dir / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                     (dir / "args").string() + "\nexit " + std::to_string(code) +
                                     "\n");
    chmod((dir / "xdg-open").c_str(), 0755);
    env.set("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str());
  }
  std::string received() const { return read_file(dir / "args"); }
};

TEST(ExternalUrl, TheAddressIsTheOpenersOneArgument) {
  FakeOpener opener;
  const std::string url = "https://x.test/a b?c=$(id)&d=`id`;e";
  ASSERT_TRUE(open_url_in_browser(url));
  EXPECT_EQ(opener.received(), url + "\n");
  ASSERT_TRUE(open_url_in_browser("https://"));
}

TEST(ExternalUrl, TheOpenersExitCodeOr31WhenItIsMissing) {
  {
    FakeOpener opener(4);
    EXPECT_EQ(open_url_in_browser("https://x.test").error().text,
              "Ouverture du navigateur refusée (code 4).");
  }
  TempDir empty;
  ScopedEnv env;
  env.set("PATH", empty.path().c_str());
  EXPECT_EQ(open_url_in_browser("https://x.test").error().text,
            "Ouverture du navigateur refusée (code 31).");
}

}  // namespace
}  // namespace files
