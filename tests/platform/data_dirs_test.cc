#include "platform/data_dirs.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(DataDirs, Folders) {
  ScopedEnv env;
  env.set("XDG_DATA_HOME", "/x/data");
  env.set("TLP_MACHINE_DATA_DIR", "/m");
  EXPECT_EQ(get_user_data_dir(), fs::path("/x/data/TessalinePro"));
  EXPECT_EQ(get_machine_data_dir(), fs::path("/m"));
  env.set("XDG_DATA_HOME", "relative/ignored");
  env.set("HOME", "/home/u");
  env.set("TLP_MACHINE_DATA_DIR", nullptr);
  EXPECT_EQ(get_user_data_dir(), fs::path("/home/u/.local/share/TessalinePro"));
  EXPECT_EQ(get_machine_data_dir(), fs::path("/var/lib/TessalinePro"));
}

TEST(DataDirs, PrivateTempIsMadeAndKept0700) {
  ScopedEnv env;
  TempDir root;
  env.set("XDG_RUNTIME_DIR", nullptr);
  env.set("XDG_CACHE_HOME", root.path().c_str());
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, root / "TessalinePro" / "tmp");
  chmod(dir->c_str(), 0755);
  ASSERT_TRUE(private_temp_dir().has_value());
  struct stat st {};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DataDirs, PrivateTempRefusesASymlink) {
  ScopedEnv env;
  TempDir root;
  fs::create_directory(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "TessalinePro");
  env.set("XDG_RUNTIME_DIR", root.path().c_str());
  EXPECT_FALSE(private_temp_dir().has_value());
}

}  // namespace
