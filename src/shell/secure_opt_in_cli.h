// The command-line opt-in mode: `--tlp-secure-opt-in disable <feature>` removes the feature's
// marker from an elevated process, writes one audit line and exits. Shows nothing.
#pragma once

#include <span>
#include <string>

namespace shell {

inline constexpr std::string_view kSecureOptInSwitch = "--tlp-secure-opt-in";

// The exit code for `args` (the process arguments after the program name, the first being the
// switch): 0 removed or already absent, 2 wrong usage, 3 removal failed, 5 not elevated.
int secure_opt_in_cli_exit_code(std::span<const std::string> args);

[[noreturn]] void run_secure_opt_in_cli(std::span<const std::string> args);

}  // namespace shell
