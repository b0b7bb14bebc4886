// Sound-server helpers for tests that need a real PulseAudio: a private daemon and children that
// play into it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

// A private PulseAudio daemon for one test: a runtime folder of its own, the native protocol on
// a socket there, and one null sink (the default, as the only one) made with `null_sink_args`.
// PULSE_SERVER points this process and the children it starts at it. Ended by its pid.
class PulseDaemon {
 public:
  // Whether `pulseaudio` is installed.
  static bool available();

  explicit PulseDaemon(const std::string& null_sink_args = "sink_name=tlp_test");
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  const std::filesystem::path& runtime_dir() const { return dir_.path(); }
  std::filesystem::path socket() const { return dir_ / "pulse" / "native"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
  pid_t pid_ = -1;
};

// A child process with this process's environment, in a process group of its own, ended (the
// group) by its pid when destroyed. Constructed once the child has started its program.
class ChildRun {
 public:
  explicit ChildRun(const std::vector<std::string>& argv);
  ~ChildRun();
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};
