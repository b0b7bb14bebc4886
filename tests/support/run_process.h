// Runs a program to its end and collects what it wrote and how it ended.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessRun {
  int exit_code = -1;  // -1 when it ended by a signal
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // Variables set on top of a minimal environment (PATH only).
  std::map<std::string, std::string> env;
  // Run under this uid and gid (needs root); the test skips what needs it otherwise.
  std::optional<unsigned> uid;
  int timeout_seconds = 30;
};

ProcessRun run_process(const std::string& program, const std::vector<std::string>& args,
                       const ProcessOptions& options);

// The built host program.
inline const std::string kHostBinary = TLP_HOST_BINARY;
