// A home with its download folder and a machine data folder in a temporary folder, the shell's
// command surface with the states start-up manages, and the transfer log's lines; a loopback
// intake that a test posts to itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_write.h"
#include "files/write_sessions.h"
#include "framework/intake.h"
#include "shell/shell_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace files {

class FilesFixture {
 public:
  // `extra_windows`: labels of windows besides "main", "chat" and "safety".
  explicit FilesFixture(const std::vector<std::string>& extra_windows = {});

  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path downloads() const { return dir_ / "home/Downloads"; }
  std::filesystem::path machine() const { return dir_ / "machine"; }
  const std::filesystem::path& root() const { return dir_.path(); }

  // "ok <json>" or "error <text>", for a call from the window `label`.
  std::string call(const std::string& command, framework::Json body,
                   const std::string& label = "main");
  // The transfer log's event texts (without their time), in order.
  std::vector<std::string> log_events() const;
  // The open write sessions the commands use.
  WriteSessions& sessions() { return *app_.handle().state<WriteSessions>(); }
  shell::ShellApp& app() { return app_; }

 private:
  TempDir dir_;
  ScopedEnv env_;
  shell::ShellApp app_;
};

// An intake that keeps the handler and destination it was given, and the addresses closed.
// writer() writes a body at once, on the thread that posts it.
struct HeldIntake {
  framework::IntakeHandler take;
  framework::IntakeDestination destination = 0;
  std::vector<std::string> closed;
  int opened = 0;
  framework::LoopbackIntake intake();
  static IntakeWriter writer();
  // How the body's taking ended (waited for ten seconds at most).
  Result<void> post(std::string_view bytes);
};

}  // namespace files
