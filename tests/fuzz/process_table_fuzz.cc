// The process table as /proc shows it, where any local user names his own processes: the input is
// split at "\n@@\n" into the stat, statm and cmdline records of one process, written under a
// scratch root (without an exe link, as for another user's process), then read by the process
// snapshot, the session and command-line readers and the load sample of the process list.
// Oracles: a listed process carries the text between the first "(" and the last ")" of its stat
// as its name; the load sample names it by that text, or by a longer argv[0] that starts with it;
// a command line is UTF-8 without a NUL.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/process_table.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace {

using fuzz::check;

constexpr std::uint32_t kPid = 42;

bool clean(const std::string& text) {
  return to_valid_utf8(text) == text && text.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzz::split_parts({reinterpret_cast<const char*>(data), size}, 3);
  static const fs::path proc = [] {
    fs::create_directories(fuzz::scratch_folder() / std::to_string(kPid));
    return fuzz::scratch_folder();
  }();
  const fs::path dir = proc / std::to_string(kPid);
  fuzz::write_file(dir / "stat", p[0]);
  fuzz::write_file(dir / "statm", p[1]);
  fuzz::write_file(dir / "cmdline", p[2]);

  const std::string_view stat = p[0];
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  const bool has_comm = stat.size() <= 4096 && open != std::string_view::npos &&
                        close != std::string_view::npos && open < close;
  const std::string comm = has_comm ? std::string(stat.substr(open + 1, close - open - 1)) : "";

  for (const auto& e : snapshot_processes(proc)) {
    check(e.pid == kPid && has_comm && e.image_name == to_valid_utf8(comm));
  }
  if (const auto session = read_process_session(kPid, proc)) {
    check(session_processes(*session, proc) == std::vector<std::uint32_t>{kPid});
  }
  if (const auto line = read_process_command_line(kPid, proc)) check(clean(*line));
  const auto load = read_process_load(kPid, proc);
  const auto sample = sample_process_loads(proc);
  check(sample.size() == (load && has_comm ? 1u : 0u));
  // The name of the list: argv[0]'s file name when it starts with comm, else comm.
  std::string_view argv0 = p[2].substr(0, 4096);  // the first 4 KiB are read
  argv0 = argv0.substr(0, argv0.find('\0'));
  argv0.remove_prefix(std::min(argv0.size(), argv0.rfind('/') + 1));
  const bool by_argv0 = !p[2].empty() && !comm.empty() && argv0.starts_with(comm);
  for (const auto& e : sample) {
    check(e.pid == kPid && e.load == *load);
    check(e.name == to_valid_utf8(by_argv0 ? argv0 : comm));
  }
  return 0;
}
