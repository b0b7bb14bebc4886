#include "admin/service_guards.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/unit_names.h"
#include "support/mock_logind.h"
#include "support/proc_fixture.h"

namespace admin {
namespace {

TEST(ServiceGuards, Table) {
  struct Case {
    std::string name;
    bool valid;
    bool own;
    bool protected_;
    bool restart_locked = false;
  };
  const Case kCases[] = {
      {"", false, false, false},
      {std::string(80, 'a'), true, false, false},
      {std::string(81, 'a'), false, false, false},
      {"Spooler", true, false, false},
      {"wuauserv.1", true, false, false},
      {"Print Spooler", false, false, false},
      {"café", false, false, false},
      {"a'b", false, false, false},
      {"windefend", true, false, true},
      {"WINDEFEND", true, false, true},
      {"WinDefend2", true, false, false},
      {"Netlogon", true, false, true},
      {"TessalineProHost", true, true, true, true},
      {"tessalineprosupervisor", true, true, true, true},
      {"MyTessalinePro", true, false, false},
      // The Linux units of the same roles, with or without their suffix.
      {"ssh", true, false, true},
      {"ssh.service", true, false, true},
      {"SSH.SERVICE", true, false, true},
      {"NetworkManager", true, false, true},
      {"systemd-logind", true, false, true, true},
      {"networking", true, false, true},
      {"chrony.service", true, false, true},
      {"Winbind", true, false, true},
      // Logins: new sessions, network accounts and their name cache.
      {"systemd-user-sessions", true, false, true},
      {"nslcd.service", true, false, true},
      {"NSCD", true, false, true},
      // Their restart ends the user's session.
      {"gdm3", true, false, true, true},
      {"LightDM.service", true, false, true, true},
      {"display-manager", true, false, true, true},
      {"dbus", true, false, true, true},
      {"dbus-broker.service", true, false, true, true},
      {"ssh.socket", true, false, false},
      {"sshguard", true, false, false},
      {".service", true, false, false},
      {"cups", true, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_service_name(c.name), c.valid);
    EXPECT_EQ(is_own_service(c.name), c.own);
    EXPECT_EQ(is_protected_service(c.name), c.protected_);
    EXPECT_EQ(is_restart_locked(c.name), c.restart_locked);
  }
}

// The units that end the session by the machine's power state or the rescue shell, in either
// spelling; the other units of those targets are ordinary.
TEST(ServiceGuards, PowerStateUnits) {
  struct Case {
    std::string name;
    bool power_state;
  };
  const Case kCases[] = {
      {"systemd-poweroff", true},
      {"systemd-halt.service", true},
      {"systemd-reboot", true},
      {"systemd-kexec", true},
      {"SYSTEMD-SUSPEND", true},
      {"systemd-hibernate.service", true},
      {"systemd-hybrid-sleep", true},
      {"systemd-suspend-then-hibernate", true},
      {"rescue", true},
      {"emergency.service", true},
      {"systemd-exit", true},
      {"Systemd-Exit.service", true},
      {"rescue.target", false},
      {"systemd-poweroff2", false},
      {"systemd-hibernate-resume@", false},
      {"cups", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_power_state_unit(c.name), c.power_state);
  }
}

// A unit ends the machine by what it does: an emergency action other than none, or a start that
// starts a target of the machine's end.
TEST(ServiceGuards, UnitsThatEndTheMachine) {
  struct Case {
    const char* what;
    UnitFacts facts;
    bool ends;
  };
  const Case kCases[] = {
      {"nothing said", {}, false},
      {"every action none",
       {"a.service",
        {{"SuccessAction", "none"},
         {"FailureAction", "none"},
         {"StartLimitAction", ""},
         {"JobTimeoutAction", "none"}},
        {}},
       false},
      {"success powers off", {"a.service", {{"SuccessAction", "poweroff"}}, {}}, true},
      {"success ends the manager (systemd-exit)",
       {"a.service", {{"SuccessAction", "exit-force"}}, {}},
       true},
      {"failure reboots (an offline update)",
       {"a.service", {{"FailureAction", "reboot"}}, {}},
       true},
      {"too many starts reboot", {"a.service", {{"StartLimitAction", "reboot-force"}}, {}}, true},
      {"a job too long halts", {"a.service", {{"JobTimeoutAction", "halt-immediate"}}, {}}, true},
      {"an action of a later systemd", {"a.service", {{"SuccessAction", "kexec"}}, {}}, true},
      {"an action of another name is not one", {"a.service", {{"ExitType", "cgroup"}}, {}}, false},
      {"requires shutdown.target",
       {"a.service", {}, {{"Requires", {"umount.target", "shutdown.target"}}}},
       true},
      {"wants poweroff.target", {"a.service", {}, {{"Wants", {"poweroff.target"}}}}, true},
      {"binds to reboot.target", {"a.service", {}, {{"BindsTo", {"reboot.target"}}}}, true},
      {"upholds halt.target", {"a.service", {}, {{"Upholds", {"halt.target"}}}}, true},
      {"on success exit.target", {"a.service", {}, {{"OnSuccess", {"exit.target"}}}}, true},
      {"on failure kexec.target", {"a.service", {}, {{"OnFailure", {"kexec.target"}}}}, true},
      {"requires soft-reboot.target",
       {"a.service", {}, {{"Requires", {"soft-reboot.target"}}}},
       true},
      {"ordered before shutdown.target, and conflicting",
       {"a.service", {}, {{"Before", {"shutdown.target"}}, {"Conflicts", {"shutdown.target"}}}},
       false},
      {"requisite of shutdown.target starts nothing",
       {"a.service", {}, {{"Requisite", {"shutdown.target"}}}},
       false},
      {"requires ordinary units",
       {"a.service", {}, {{"Requires", {"basic.target", "sysinit.target"}}}},
       false},
      // The rescue and emergency shells, sleep and the services that power off or suspend.
      {"on failure rescue.target", {"a.service", {}, {{"OnFailure", {"rescue.target"}}}}, true},
      {"on failure emergency.target",
       {"a.service", {}, {{"OnFailure", {"emergency.target"}}}},
       true},
      {"on failure rescue.service", {"a.service", {}, {{"OnFailure", {"rescue.service"}}}}, true},
      {"requires systemd-suspend.service",
       {"a.service", {}, {{"Requires", {"basic.target", "systemd-suspend.service"}}}},
       true},
      {"wants systemd-poweroff.service",
       {"a.service", {}, {{"Wants", {"systemd-poweroff.service"}}}},
       true},
      {"wants suspend.target", {"a.service", {}, {{"Wants", {"suspend.target"}}}}, true},
      {"requires hibernate.target", {"a.service", {}, {{"Requires", {"hibernate.target"}}}}, true},
      {"binds to sleep.target", {"a.service", {}, {{"BindsTo", {"sleep.target"}}}}, true},
      {"conflicts with the rescue and emergency shells (as sysinit.target does)",
       {"a.service",
        {},
        {{"Conflicts", {"rescue.target", "emergency.service"}}, {"After", {"suspend.target"}}}},
       false},
      {"wants a service of a similar name",
       {"a.service", {}, {{"Wants", {"systemd-suspend-notify.service", "rescue.socket"}}}},
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ends_the_machine(c.facts), c.ends);
  }
}

// The display manager in use is guarded under whatever name it has; the others are not.
TEST(ServiceGuards, TheDisplayManagerInUse) {
  struct Case {
    std::string name;
    std::string display_manager;
    bool guarded;
  };
  const Case kCases[] = {
      {"lxdm", "lxdm", true},       {"LXDM.service", "lxdm", true},
      {"xdm", "xdm.service", true}, {"slim", "lxdm", false},
      {"nodm", "", false},          {"lxdm", "", false},
      {"cups", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name + " / " + c.display_manager);
    EXPECT_EQ(is_protected_service(c.name, c.display_manager), c.guarded);
    EXPECT_EQ(is_restart_locked(c.name, c.display_manager), c.guarded);
  }
  // The fixed tables still hold with a display manager known.
  EXPECT_TRUE(is_restart_locked("gdm3", "lxdm"));
  EXPECT_TRUE(is_protected_service("nslcd", "lxdm"));
  EXPECT_FALSE(is_restart_locked("nslcd", "lxdm"));
}

// The display manager in use is also the system service that started the session's leader,
// whatever display-manager.service names; a console login's leader, started by init, has none.
TEST(ServiceGuards, TheDisplayManagerOfTheSession) {
  ProcFixture proc;
  proc.add(100, 1, "lxdm-binary");
  proc.add(120, 100, "lxdm-session");
  proc.add(130, 1, "login");
  write_file(proc.path() / "100" / "cgroup", "0::/system.slice/lxdm.service\n");
  write_file(proc.path() / "120" / "cgroup", "0::/user.slice/user-1000.slice/session-2.scope\n");
  proc.add(1, 0, "systemd");
  write_file(proc.path() / "1" / "cgroup", "0::/init.scope\n");
  MockLogind logind;
  logind.set_session_leader(120);
  EXPECT_EQ(session_display_manager(proc.path()), "lxdm");
  logind.set_session_leader(130);
  EXPECT_EQ(session_display_manager(proc.path()), std::nullopt);
}

}  // namespace
}  // namespace admin
