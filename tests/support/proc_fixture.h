// A /proc fixture for code that reads processes: one folder per process holding its stat line
// and the link to its executable, as the kernel shows them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.h"
#include "support/temp_dir.h"

class ProcFixture {
 public:
  // A process `pid` whose parent is `parent` and whose executable is /usr/lib/<image>/<image>;
  // with `start_ticks`, its stat line holds every field up to its start time (the others 0).
  void add(std::uint32_t pid, std::uint32_t parent, const std::string& image,
           std::optional<std::uint64_t> start_ticks = std::nullopt);
  // What the kernel names where the process sleeps ("do_wait", "do_sys_poll", "0" ...).
  void set_wait_channel(std::uint32_t pid, const std::string& channel);

  const std::filesystem::path& path() const { return dir_.path(); }
  std::vector<ProcessEntry> snapshot() const { return snapshot_processes(dir_.path()); }

 private:
  TempDir dir_;
};
