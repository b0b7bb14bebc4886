// What the stub writes into the machine data folder ($TLP_MACHINE_DATA_DIR) and reads from the
// system: scripted files, the session log in the line shape the settings page parses, and the
// processor temperature of the sysfs tree ($TLP_STUB_SYSFS_ROOT, default /sys).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/result.h"

namespace stub {

// A plain file name of the machine data folder: the text as its whole content (written aside and
// renamed), or null to remove it.
Result<void> write_machine_file(const std::string& name, const nlohmann::json& content);

// Appends the sessions.log line of a session-audit record of kind 0 (open) or 1 (close); other
// kinds write nothing. A close gives the seconds since that viewer's open, "?" when unknown.
void append_session_log_line(std::uint8_t kind, const std::string& viewer_id, bool attended,
                             const std::string& email, const std::string& reason);

// Degrees Celsius from hwmon (name coretemp, k10temp or zenpower; its first temp*_input
// in name order) or, failing that, a thermal zone whose type is x86_pkg_temp or contains "cpu";
// nothing when neither gives a reading.
std::optional<float> read_sysfs_cpu_temperature(const std::filesystem::path& sysfs);
std::filesystem::path sysfs_root();

}  // namespace stub
