// Which service names a technician may put into a service script, and which services are out of
// the technician's reach: the program's own services and those the machine cannot do without.
//
// Thread: any (pure functions over constant tables).
#pragma once

#include <array>
#include <string_view>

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
inline constexpr std::array<std::string_view, 11> kPowerStateLinuxUnits = {
    "systemd-poweroff",  "systemd-halt",          "systemd-reboot",
    "systemd-kexec",     "systemd-soft-reboot",   "systemd-suspend",
    "systemd-hibernate", "systemd-hybrid-sleep",  "systemd-suspend-then-hibernate",
    "rescue",            "emergency"};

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
