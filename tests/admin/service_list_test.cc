#include "admin/service_list.h"

#include <gtest/gtest.h>

#include "support/fake_systemd.h"
#include "support/scoped_env.h"

namespace {

using namespace admin;

TEST(ServiceList, MapsStatesStartTypesAndFlags) {
  const std::vector<LoadedUnit> loaded = {
      {"cups.service", "CUPS Scheduler", "active"},
      {"ssh.service", "OpenBSD Secure Shell server", "reloading"},
      {"backup.service", "", "failed"},
      {"slow.service", "Slow", "activating"},
      {"ending.service", "Ending", "deactivating"},
      {"odd.service", "Odd", "maintenance"},
      {"TessalineProHost.service", "Host", "active"},
      {"dbus.socket", "D-Bus socket", "active"},
      {"transient.service", "Run by hand", "active"},
      {"systemd-poweroff.service", "System Power Off", "inactive"},
  };
  const std::vector<UnitFile> files = {
      {"/lib/systemd/system/cups.service", "enabled"},
      {"/lib/systemd/system/ssh.service", "enabled"},
      {"/etc/systemd/system/backup.service", "disabled"},
      {"/etc/systemd/system/slow.service", "masked"},
      {"/lib/systemd/system/ending.service", "static"},
      {"/lib/systemd/system/odd.service", "indirect"},
      {"/lib/systemd/system/getty@.service", "enabled"},
      {"/lib/systemd/system/TessalineProHost.service", "enabled"},
      {"/lib/systemd/system/dbus.socket", "static"},
  };
  const std::vector<ServiceInfo> want = {
      {"TessalineProHost", "Host", "Running", "Automatic", true, true, true},
      {"backup", "backup", "Stopped", "Manual"},
      {"cups", "CUPS Scheduler", "Running", "Automatic"},
      {"ending", "Ending", "Stop Pending", "static"},
      {"getty@", "getty@", "Stopped", "Automatic"},
      {"odd", "Odd", "Unknown", "indirect"},
      {"slow", "Slow", "Start Pending", "Disabled"},
      {"ssh", "OpenBSD Secure Shell server", "Running", "Automatic", true, true, false},
      {"systemd-poweroff", "System Power Off", "Stopped", "Unknown", true, true, true},
      {"transient", "Run by hand", "Running", "Unknown"},
  };
  const auto got = build_service_list(loaded, files);
  EXPECT_EQ(got, want);
  EXPECT_EQ(service_list_json({want[1], want[7]}).dump(),
            R"([{"name":"backup","displayName":"backup","status":"Stopped","startType":"Manual"},)"
            R"({"name":"ssh","displayName":"OpenBSD Secure Shell server","status":"Running",)"
            R"("startType":"Automatic","startLocked":true,"stopLocked":true}])");
}

constexpr const char* kUnitFiles =
    "ret = [('/lib/systemd/system/cups.service', 'enabled'),"
    " ('/lib/systemd/system/tlp-demo.service', 'disabled')]";

TEST(ServiceList, ReadsBothListsFromTheManager) {
  FakeSystemd systemd;
  systemd.add_manager_method("ListUnitFiles", "a(ss)", kUnitFiles);
  systemd.add_manager_method(
      "ListUnits", "a(ssssssouso)",
      "ret = [('cups.service', 'CUPS', 'loaded', 'active', 'running', '', "
      "'/org/freedesktop/systemd1/unit/cups_2eservice', 0, '', '/')]");
  const auto got = list_services();
  ASSERT_TRUE(got.has_value()) << got.error().text;
  const std::vector<ServiceInfo> want = {{"cups", "CUPS", "Running", "Automatic"},
                                         {"tlp-demo", "tlp-demo", "Stopped", "Manual"}};
  EXPECT_EQ(*got, want);
}

// An alias is locked as its unit is; the restart of a unit that ends the user's session is locked.
TEST(ServiceList, AliasesAndSessionUnitsLockedAsTheirUnits) {
  FakeSystemd systemd;
  systemd.add_manager_method(
      "ListUnitFiles", "a(ss)",
      "ret = [('/lib/systemd/system/gdm3.service', 'enabled'),"
      " ('/etc/systemd/system/dm.service', 'alias'),"
      " ('/lib/systemd/system/rsyslog.service', 'enabled'),"
      " ('/etc/systemd/system/syslog.service', 'alias'),"
      " ('/etc/systemd/system/web.service', 'alias')]");
  systemd.add_manager_method("ListUnits", "a(ssssssouso)", "ret = []");
  systemd.load_units_with_aliases({{"dm.service", "gdm3.service"},
                                   {"syslog.service", "rsyslog.service"},
                                   {"web.service", "cups.service"}});
  const auto got = list_services();
  ASSERT_TRUE(got.has_value()) << got.error().text;
  const std::vector<ServiceInfo> want = {
      {"dm", "dm", "Stopped", "alias", true, true, true},
      {"gdm3", "gdm3", "Stopped", "Automatic", true, true, true},
      {"rsyslog", "rsyslog", "Stopped", "Automatic", true, true, false},
      {"syslog", "syslog", "Stopped", "alias", true, true, false},
      {"web", "web", "Stopped", "alias"},
  };
  EXPECT_EQ(*got, want);
}

// The unit display-manager.service stands for is locked as a display manager, whatever its name,
// and so are the units whose stop or restart reaches it.
TEST(ServiceList, TheDisplayManagerInUseIsLocked) {
  FakeSystemd systemd;
  systemd.add_manager_method(
      "ListUnitFiles", "a(ss)",
      "ret = [('/lib/systemd/system/lxdm.service', 'enabled'),"
      " ('/lib/systemd/system/xdm.service', 'disabled'),"
      " ('/lib/systemd/system/seat.service', 'static'),"
      " ('/lib/systemd/system/side.service', 'static'),"
      " ('/lib/systemd/system/nscd.service', 'enabled')]");
  systemd.add_manager_method("ListUnits", "a(ssssssouso)", "ret = []");
  systemd.add_unit("lxdm.service",
                   "'BindsTo': <['seat.service']>, 'Wants': <['side.service']>");
  systemd.load_units_with_aliases({{"display-manager.service", "lxdm.service"}});
  const auto got = list_services();
  ASSERT_TRUE(got.has_value()) << got.error().text;
  const std::vector<ServiceInfo> want = {
      {"lxdm", "lxdm", "Stopped", "Automatic", true, true, true},
      {"nscd", "nscd", "Stopped", "Automatic", true, true, false},
      {"seat", "seat", "Stopped", "static", true, true, true},
      {"side", "side", "Stopped", "static"},
      {"xdm", "xdm", "Stopped", "Manual"},
  };
  EXPECT_EQ(*got, want);
}

TEST(ServiceList, ManagerFailures) {
  struct Case {
    const char* name;
    const char* units_signature;
    const char* units_code;
    const char* files_code;
    std::string want;
  };
  const Case kCases[] = {
      {"no unit", "a(ssssssouso)", "ret = []", "ret = []",
       "Énumération des services échouée (code 1)."},
      {"another shape", "as", "ret = ['cups.service']", kUnitFiles,
       "Parse services : No such device or address (os error 6)"},
      {"no answer in time", "a(ssssssouso)", "import time\ntime.sleep(2)\nret = []", kUnitFiles,
       "Délai dépassé lors de la liste des services."},
  };
  for (const auto& c : kCases) {
    FakeSystemd systemd;
    systemd.add_manager_method("ListUnitFiles", "a(ss)", c.files_code);
    systemd.add_manager_method("ListUnits", c.units_signature, c.units_code);
    const auto got = list_services(std::chrono::milliseconds(300));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text, c.want) << c.name;
  }
}

TEST(ServiceList, NoBusGivesTheErrorCode) {
  ScopedEnv env;
  env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tlp-test-bus");
  const auto got = list_services();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "Énumération des services échouée (code 2).");
}

}  // namespace
