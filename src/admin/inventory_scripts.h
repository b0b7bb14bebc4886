// The inventory's nine section scripts: fixed POSIX sh texts, run as `/bin/sh -c <script>`, that
// print their section's records as one line of compact JSON (built with jq) and `exit 1` when
// they find nothing. They read /proc, /sys, /etc and /var under the folder named by the
// environment variable TLP_INVENTORY_ROOT (unset in production), so tests point them at fixture
// trees; the tools they call (lscpu, lsblk, ip, lspci, udevadm, dmidecode, dpkg-query,
// uname) are found on PATH.
//
// Thread: any (constant texts).
#pragma once

#include <string_view>

namespace admin {

inline constexpr std::string_view kInventoryRootVariable = "TLP_INVENTORY_ROOT";

extern const std::string_view kOsScript;
extern const std::string_view kCpuScript;
extern const std::string_view kRamBanksScript;
extern const std::string_view kDisksScript;
extern const std::string_view kGpusScript;
extern const std::string_view kNicsScript;
extern const std::string_view kBiosScript;
extern const std::string_view kSoftwareScript;
extern const std::string_view kHotfixesScript;

}  // namespace admin
