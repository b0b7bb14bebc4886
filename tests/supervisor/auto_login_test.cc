#include "supervisor/auto_login.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/shell_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace supervisor {
namespace {

namespace fs = std::filesystem;

TEST(AutoLogin, DisplayManagerSettingsOnAFakeRoot) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view name;
    std::string manager;  // content of etc/X11/default-display-manager; "" for none
    Files files;          // path under the root, content
    bool want;
  };
  const std::string kGdmOn = "[daemon]\nAutomaticLoginEnable=true\nAutomaticLogin=alice\n";
  const Case kCases[] = {
      {"gdm3 on", "/usr/sbin/gdm3\n",
       {{"etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable = true\nAutomaticLogin=alice\n"}},
       true},
      {"gdm3 without a user", "/usr/sbin/gdm3\n",
       {{"etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable=true\n"}}, false},
      {"gdm3 switched off", "/usr/sbin/gdm3",
       {{"etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable=false\nAutomaticLogin=alice\n"}},
       false},
      {"gdm3 commented out", "/usr/sbin/gdm3",
       {{"etc/gdm3/daemon.conf", "[daemon]\n#AutomaticLoginEnable=true\n#AutomaticLogin=alice\n"}},
       false},
      {"gdm3 in another section", "/usr/sbin/gdm3",
       {{"etc/gdm3/daemon.conf", "[security]\nAutomaticLoginEnable=true\nAutomaticLogin=alice\n"}},
       false},
      {"gdm", "/usr/sbin/gdm", {{"etc/gdm/custom.conf", kGdmOn}}, true},
      {"lightdm", "/usr/sbin/lightdm", {{"etc/lightdm/lightdm.conf", "[Seat:*]\nautologin-user=bob\n"}},
       true},
      {"lightdm empty user", "/usr/sbin/lightdm",
       {{"etc/lightdm/lightdm.conf", "[Seat:*]\nautologin-user=\n"}}, false},
      {"lightdm old section name", "/usr/sbin/lightdm",
       {{"etc/lightdm/lightdm.conf", "[SeatDefaults]\nautologin-user=bob\n"}}, true},
      // lightdm: the packages' folder, the administrator's, then lightdm.conf; .conf files only.
      {"lightdm drop-in", "/usr/sbin/lightdm",
       {{"etc/lightdm/lightdm.conf", "[Seat:*]\n#autologin-user=\n"},
        {"etc/lightdm/lightdm.conf.d/50-autologin.conf", "[Seat:*]\nautologin-user=bob\n"}},
       true},
      {"lightdm drop-in of a package", "/usr/sbin/lightdm",
       {{"usr/share/lightdm/lightdm.conf.d/01_vendor.conf", "[Seat:*]\nautologin-user=kiosk\n"}},
       true},
      {"lightdm later drop-in switches it off", "/usr/sbin/lightdm",
       {{"etc/lightdm/lightdm.conf.d/10-on.conf", "[Seat:*]\nautologin-user=bob\n"},
        {"etc/lightdm/lightdm.conf.d/90-off.conf", "[Seat:*]\nautologin-user=\n"}},
       false},
      {"lightdm main file over the folders", "/usr/sbin/lightdm",
       {{"etc/lightdm/lightdm.conf.d/90-on.conf", "[Seat:*]\nautologin-user=bob\n"},
        {"etc/lightdm/lightdm.conf", "[Seat:*]\nautologin-user=\n"}},
       false},
      {"lightdm file without .conf", "/usr/sbin/lightdm",
       {{"etc/lightdm/lightdm.conf.d/50-autologin.conf.bak", "[Seat:*]\nautologin-user=bob\n"}},
       false},
      {"sddm", "/usr/bin/sddm", {{"etc/sddm.conf", "[Autologin]\nUser=carol\nSession=plasma\n"}}, true},
      {"sddm without user", "/usr/bin/sddm", {{"etc/sddm.conf", "[Autologin]\nSession=plasma\n"}},
       false},
      // sddm: the system folder, the local folder, then sddm.conf; files in name order.
      {"sddm local drop-in", "/usr/bin/sddm",
       {{"etc/sddm.conf.d/kde_settings.conf", "[Autologin]\nRelogin=false\nUser=carol\n"}}, true},
      {"sddm system drop-in overridden locally", "/usr/bin/sddm",
       {{"usr/lib/sddm/sddm.conf.d/default.conf", "[Autologin]\nUser=kiosk\n"},
        {"etc/sddm.conf.d/kde_settings.conf", "[Autologin]\nUser=\n"}},
       false},
      {"sddm later name wins", "/usr/bin/sddm",
       {{"etc/sddm.conf.d/b.conf", "[Autologin]\nUser=carol\n"},
        {"etc/sddm.conf.d/a.conf", "[Autologin]\nUser=\n"}},
       true},
      {"sddm compatibility file last", "/usr/bin/sddm",
       {{"etc/sddm.conf.d/kde_settings.conf", "[Autologin]\nUser=carol\n"},
        {"etc/sddm.conf", "[Autologin]\nUser=\n"}},
       false},
      {"unknown manager", "/usr/bin/xdm", {{"etc/xdm.conf", "autologin=yes\n"}}, false},
      {"no manager named", "", {{"etc/gdm3/daemon.conf", kGdmOn}}, false},
      {"settings unreadable", "/usr/sbin/gdm3", {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    fs::create_directories(root / "etc/X11");
    if (!c.manager.empty()) write_file(root / "etc/X11/default-display-manager", c.manager);
    for (const auto& [path, content] : c.files) {
      fs::create_directories((root / path).parent_path());
      write_file(root / path, content);
    }
    EXPECT_EQ(auto_login_enabled(root.path()), c.want);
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
}  // namespace supervisor
