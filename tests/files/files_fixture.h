// A home with its download folder and a machine data folder in a temporary folder, the shell's
// command surface with the states start-up manages, and the transfer log's lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "files/write_sessions.h"
#include "shell/shell_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace files {

class FilesFixture {
 public:
  FilesFixture();

  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path downloads() const { return dir_ / "home/Downloads"; }
  std::filesystem::path machine() const { return dir_ / "machine"; }
  const std::filesystem::path& root() const { return dir_.path(); }

  // "ok <json>" or "error <text>".
  std::string call(const std::string& command, framework::Json body);
  // The transfer log's event texts (without their time), in order.
  std::vector<std::string> log_events() const;
  // The open write sessions the commands use.
  WriteSessions& sessions() { return *app_.handle().state<WriteSessions>(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
  shell::ShellApp app_;
};

}  // namespace files
