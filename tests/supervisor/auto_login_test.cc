#include "supervisor/auto_login.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/shell_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace auto_login {
namespace {

namespace fs = std::filesystem;

TEST(AutoLogin, DisplayManagerSettingsOnAFakeEtc) {
  struct Case {
    std::string_view name;
    std::string manager;  // content of X11/default-display-manager; "" for none
    std::string file;
    std::string settings;
    bool want;
  };
  const Case kCases[] = {
      {"gdm3 on", "/usr/sbin/gdm3\n", "gdm3/daemon.conf",
       "[daemon]\nAutomaticLoginEnable = true\nAutomaticLogin=alice\n", true},
      {"gdm3 without a user", "/usr/sbin/gdm3\n", "gdm3/daemon.conf",
       "[daemon]\nAutomaticLoginEnable=true\n", false},
      {"gdm3 switched off", "/usr/sbin/gdm3", "gdm3/daemon.conf",
       "[daemon]\nAutomaticLoginEnable=false\nAutomaticLogin=alice\n", false},
      {"gdm3 commented out", "/usr/sbin/gdm3", "gdm3/daemon.conf",
       "[daemon]\n#AutomaticLoginEnable=true\n#AutomaticLogin=alice\n", false},
      {"gdm3 in another section", "/usr/sbin/gdm3", "gdm3/daemon.conf",
       "[security]\nAutomaticLoginEnable=true\nAutomaticLogin=alice\n", false},
      {"lightdm", "/usr/sbin/lightdm", "lightdm/lightdm.conf", "[Seat:*]\nautologin-user=bob\n",
       true},
      {"lightdm empty user", "/usr/sbin/lightdm", "lightdm/lightdm.conf",
       "[Seat:*]\nautologin-user=\n", false},
      {"sddm", "/usr/bin/sddm", "sddm.conf", "[Autologin]\nUser=carol\nSession=plasma\n", true},
      {"sddm without user", "/usr/bin/sddm", "sddm.conf", "[Autologin]\nSession=plasma\n", false},
      {"unknown manager", "/usr/bin/xdm", "xdm.conf", "autologin=yes\n", false},
      {"no manager named", "", "gdm3/daemon.conf",
       "[daemon]\nAutomaticLoginEnable=true\nAutomaticLogin=alice\n", false},
      {"settings unreadable", "/usr/sbin/gdm3", "", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir etc;
    fs::create_directories(etc / "X11");
    if (!c.manager.empty()) write_file(etc / "X11/default-display-manager", c.manager);
    if (!c.file.empty()) {
      fs::create_directories((etc / c.file).parent_path());
      write_file(etc / c.file, c.settings);
    }
    EXPECT_EQ(auto_login_enabled(etc.path()), c.want);
  }
}

TEST(AutoLogin, SignalingReleasedWritesAndRemovesTheMarker) {
  TempDir data;
  ScopedEnv env;
  env.set("TLP_MACHINE_DATA_DIR", data.path().c_str());
  shell::ShellApp app;
  const fs::path marker = data / "gui-released";
  EXPECT_EQ(shell::show(app.call("set_signaling_released", framework::Json{{"released", true}})),
            "ok null");
  EXPECT_EQ(shell::show(app.call("set_signaling_released", framework::Json{{"released", true}})),
            "ok null");
  EXPECT_EQ(read_file(marker), "released");
  EXPECT_EQ(shell::show(app.call("set_signaling_released", framework::Json{{"released", false}})),
            "ok null");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(shell::show(app.call("set_signaling_released", framework::Json{{"released", false}})),
            "ok null");
  const std::string log = read_file(data / "session-notify.log");
  const std::string released =
      "] set_signaling_released(true) — ID machine libéré pour le host pré-login\n";
  const std::string taken = "] set_signaling_released(false) — l'app GUI reprend l'ID machine\n";
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
  EXPECT_NE(log.find(released), std::string::npos);
  EXPECT_NE(log.find(taken + "["), std::string::npos) << log;
  EXPECT_TRUE(
      shell::show(app.call("set_signaling_released", framework::Json{{"released", "yes"}}))
          .starts_with("error invalid args `released` for command `set_signaling_released`"))
      << shell::show(app.call("set_signaling_released", framework::Json{{"released", "yes"}}));

  // A link planted in the folder is never written through.
  write_file(data / "elsewhere", "x");
  fs::create_symlink(data / "elsewhere", marker);
  EXPECT_EQ(shell::show(app.call("set_signaling_released", framework::Json{{"released", true}})),
            "ok null");
  EXPECT_EQ(read_file(data / "elsewhere"), "x");
}

}  // namespace
}  // namespace auto_login
