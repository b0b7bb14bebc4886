#include "admin/service_guards.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace admin
