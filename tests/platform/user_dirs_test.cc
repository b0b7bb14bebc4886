#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

TEST(UserDirs, ParsesWithoutAShell) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {"home relative", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "/home/u/Téléchargements"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/data/dl\"", "/data/dl"},
      {"comment and other keys", "# XDG_DOWNLOAD_DIR=\"/x\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"",
       std::nullopt},
      {"last line wins", "XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"", "/b"},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/u"},
      {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"", "/home/u/a\"b"},
      {"command substitution is text", "XDG_DOWNLOAD_DIR=\"$(rm -rf ~)\"", std::nullopt},
      {"relative", "XDG_DOWNLOAD_DIR=\"dl\"", std::nullopt},
      {"unquoted", "XDG_DOWNLOAD_DIR=/x", std::nullopt},
      {"longer key", "XDG_DOWNLOAD_DIRS=\"/x\"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_user_dir(c.text, UserDir::Download, "/home/u"), c.want);
  }
}

TEST(UserDirs, ConfigFileElseFallback) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().c_str());
  env.set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(user_dir(UserDir::Download), (home / "Downloads").string());
  std::filesystem::create_directories(home / ".config");
  write_file(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(user_dir(UserDir::Desktop), (home / "Bureau").string());
  EXPECT_EQ(user_dir(UserDir::Download), (home / "Downloads").string());
  env.set("HOME", "");
  EXPECT_FALSE(home_dir().empty());
}

}  // namespace
