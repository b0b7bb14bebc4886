// Which service names a technician may put into a service script, and which services are out of
// the technician's reach: the program's own services and those the machine cannot do without.
//
// Thread: any (pure functions over constant tables).
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace admin {

// Services of the Windows build of the program, in the order the stop script lists them.
inline constexpr std::array<std::string_view, 42> kProtectedWindowsServices = {
    "WinDefend",
    "WdNisSvc",
    "Sense",
    "MDCoreSvc",
    "webthreatdefsvc",
    "SgrmBroker",
    "SecurityHealthService",
    "wscsvc",
    "AppIDSvc",
    "MpsSvc",
    "BFE",
    "EventLog",
    "Appinfo",
    "LSM",
    "ProfSvc",
    "UserManager",
    "RpcSs",
    "RpcEptMapper",
    "DcomLaunch",
    "Winmgmt",
    "Dhcp",
    "Dnscache",
    "nsi",
    "WlanSvc",
    "Wcmsvc",
    "SamSs",
    "Power",
    "PlugPlay",
    "BrokerInfrastructure",
    "VSS",
    "SDRSVC",
    "wbengine",
    "W32Time",
    "CryptSvc",
    "KeyIso",
    "VaultSvc",
    "NlaSvc",
    "netprofm",
    "dot3svc",
    "WwanSvc",
    "WinHttpAutoProxySvc",
    "Netlogon"};

// The systemd units of the same roles (bus, log, logins, devices, authorisation, display
// manager, network, clock, directory sign-in and name caches, remote access, security,
// scheduler); the service stop script refuses them too. The display manager in use is guarded
// under whatever name it has (see the overloads below), these names only where it runs them.
inline constexpr std::array<std::string_view, 37> kProtectedLinuxUnits = {"dbus",
                                                                          "dbus-broker",
                                                                          "systemd-journald",
                                                                          "systemd-logind",
                                                                          "systemd-user-sessions",
                                                                          "systemd-udevd",
                                                                          "polkit",
                                                                          "display-manager",
                                                                          "gdm",
                                                                          "gdm3",
                                                                          "lightdm",
                                                                          "sddm",
                                                                          "NetworkManager",
                                                                          "systemd-networkd",
                                                                          "systemd-resolved",
                                                                          "wpa_supplicant",
                                                                          "networking",
                                                                          "iwd",
                                                                          "connman",
                                                                          "dhcpcd",
                                                                          "systemd-timesyncd",
                                                                          "chrony",
                                                                          "sssd",
                                                                          "winbind",
                                                                          "nslcd",
                                                                          "nscd",
                                                                          "ssh",
                                                                          "sshd",
                                                                          "apparmor",
                                                                          "auditd",
                                                                          "nftables",
                                                                          "ufw",
                                                                          "firewalld",
                                                                          "accounts-daemon",
                                                                          "udisks2",
                                                                          "cron",
                                                                          "rsyslog"};

// The units whose restart ends the user's graphical session, and the remote session with it: the
// display managers (under their own names and the display-manager alias), the system bus (dbus is
// an alias of dbus-broker where that runs it) and the login manager.
inline constexpr std::array<std::string_view, 8> kSessionLinuxUnits = {
    "display-manager", "gdm", "gdm3", "lightdm", "sddm", "dbus", "dbus-broker", "systemd-logind"};

// The units that power the machine off, halt, reboot or suspend it, or take it to the rescue or
// emergency shell, ending the user's session and the remote one with it: the service tools refuse
// every action and start type on them (a reboot is the reboot request's, with its own consent).
// systemd-exit ends the system manager, which powers the machine off. Known by name so that they
// stay refused when the service manager cannot tell what a unit does (see `ends_the_machine`).
inline constexpr std::array<std::string_view, 12> kPowerStateLinuxUnits = {
    "systemd-poweroff",
    "systemd-halt",
    "systemd-reboot",
    "systemd-kexec",
    "systemd-soft-reboot",
    "systemd-suspend",
    "systemd-hibernate",
    "systemd-hybrid-sleep",
    "systemd-suspend-then-hibernate",
    "rescue",
    "emergency",
    "systemd-exit"};

// The targets whose start ends the system manager or the machine under it.
inline constexpr std::array<std::string_view, 7> kMachineEndTargets = {
    "shutdown.target", "poweroff.target", "halt.target",       "reboot.target",
    "exit.target",     "kexec.target",    "soft-reboot.target"};

// The targets that take the machine to the rescue or emergency shell or put it to sleep.
inline constexpr std::array<std::string_view, 7> kRescueAndSleepTargets = {
    "rescue.target",
    "emergency.target",
    "sleep.target",
    "suspend.target",
    "hibernate.target",
    "hybrid-sleep.target",
    "suspend-then-hibernate.target"};

// The unit settings whose value other than "none" is done to the whole machine when the unit
// ends, fails, starts too often or waits too long (exit, power off, halt, reboot, kexec ...).
inline constexpr std::array<std::string_view, 4> kEmergencyActionProperties = {
    "SuccessAction", "FailureAction", "StartLimitAction", "JobTimeoutAction"};

// The dependencies through which a unit's start starts other units.
inline constexpr std::array<std::string_view, 6> kStartingDependencies = {
    "Requires", "Wants", "BindsTo", "Upholds", "OnSuccess", "OnFailure"};

// The dependencies through which a stop or restart of a listed unit stops or restarts the unit
// that lists them (StopPropagatedFrom is the other side of a listed unit's PropagatesStopTo).
inline constexpr std::array<std::string_view, 5> kStopPropagatingDependencies = {
    "Requires", "Requisite", "BindsTo", "PartOf", "StopPropagatedFrom"};

// The dependency through which a unit's stop or restart stops the units it lists.
inline constexpr std::string_view kPropagatesStopTo = "PropagatesStopTo";

// The dependencies through which a unit's start (or restart) stops the units they list: systemd
// keeps a conflict on both units, as Conflicts on the one whose file names it and ConflictedBy on
// the other.
inline constexpr std::array<std::string_view, 2> kConflictDependencies = {"Conflicts",
                                                                          "ConflictedBy"};

// What the service manager says of a unit: its own name, its emergency actions and its
// dependency lists, each by its D-Bus property name (the unit names as the manager gives them,
// with their suffix).
struct UnitFacts {
  std::string id;
  std::map<std::string, std::string, std::less<>> actions;
  std::map<std::string, std::vector<std::string>, std::less<>> dependencies;
  bool operator==(const UnitFacts&) const = default;
};

// A unit (with its suffix) that ends the machine or the user's session by the machine's state:
// one of kMachineEndTargets or kRescueAndSleepTargets, or a service of kPowerStateLinuxUnits.
bool is_machine_state_unit(std::string_view unit);

// The unit exits, powers off, halts, reboots or kexecs the machine by one of its emergency
// actions, or its start starts (or its failure starts) an `is_machine_state_unit` through one of
// kStartingDependencies.
bool ends_the_machine(const UnitFacts& unit);

// 1 to 80 bytes of ASCII letters, digits, "-", "." and "_": safe between single quotes in a
// script and as one argument of systemctl.
bool is_valid_service_name(std::string_view name);

// The name begins with "tessalinepro", ASCII case ignored.
bool is_own_service(std::string_view name);

// An own service, or one of the two tables above, ASCII case ignored. A unit name may carry its
// ".service" suffix ("ssh.service" is "ssh"), since systemctl takes both spellings.
bool is_protected_service(std::string_view name);

// A unit of kPowerStateLinuxUnits (same spelling rules as above).
bool is_power_state_unit(std::string_view name);

// May not be restarted remotely: an own service, or a unit of kSessionLinuxUnits (same spelling
// rules as above).
bool is_restart_locked(std::string_view name);

// The same, where `display_manager` is the unit display-manager.service stands for on this
// machine (without its suffix; empty when unknown): that unit is stop-protected and
// restart-locked whatever it is called.
bool is_protected_service(std::string_view name, std::string_view display_manager);
bool is_restart_locked(std::string_view name, std::string_view display_manager);

}  // namespace admin
