#include "platform/process_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>

#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxCommandLine = 1'048'576;

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The whole file when it holds at most `limit` bytes. Plain reads: a process sample opens
// thousands of these small files, where a stream's set-up cost shows.
std::optional<std::string> read_small_file(const fs::path& p, std::size_t limit) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > limit) break;
  }
  ::close(fd);
  if (n < 0 || data.size() > limit) return std::nullopt;
  return data;
}

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may itself hold blanks and parentheses,
// so the fields after it start at the last ')'.
std::optional<ProcessEntry> read_stat(std::uint32_t pid, const fs::path& dir) {
  auto stat = read_small_file(dir / "stat", 4096);
  if (!stat) return std::nullopt;
  const auto open = stat->find('(');
  const auto close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::string_view rest(*stat);
  rest.remove_prefix(close + 1);
  // " S 1234 ..."
  const auto state_end = rest.find_first_not_of(' ');
  if (state_end == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(state_end + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  auto ppid = parse_u32(rest.substr(0, rest.find(' ')));
  if (!ppid) return std::nullopt;
  ProcessEntry e;
  e.pid = pid;
  e.parent_pid = *ppid;
  e.image_name = stat->substr(open + 1, close - open - 1);
  return e;
}

// The session field of a stat record ("pid (comm) state ppid pgrp session ..."), nothing for a
// zombie ("Z") or a dead task ("X").
std::optional<std::uint32_t> running_session(std::string_view stat) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  stat.remove_prefix(close + 1);
  std::string_view fields[4];
  for (auto& field : fields) {
    const auto start = stat.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    stat.remove_prefix(start);
    field = stat.substr(0, stat.find(' '));
    stat.remove_prefix(field.size());
  }
  if (fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  return parse_u32(fields[3]);
}

// The first `limit` bytes of a file at most.
std::optional<std::string> read_file_prefix(const fs::path& p, std::size_t limit) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data(limit, '\0');
  const ssize_t n = ::read(fd, data.data(), limit);
  ::close(fd);
  if (n < 0) return std::nullopt;
  data.resize(static_cast<std::size_t>(n));
  return data;
}

// The blank-separated fields of a stat record after "pid (comm) ", starting with the state.
std::vector<std::string_view> fields_after_comm(std::string_view stat, std::size_t wanted) {
  std::vector<std::string_view> out;
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return out;
  stat.remove_prefix(close + 1);
  while (out.size() < wanted) {
    const auto start = stat.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    stat.remove_prefix(start);
    const auto end = std::min(stat.find_first_of(" \n"), stat.size());
    out.push_back(stat.substr(0, end));
    stat.remove_prefix(end);
  }
  return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// utime and stime are fields 14 and 15 of the record, the 12th and 13th after comm.
std::optional<std::uint64_t> stat_cpu_ticks(std::string_view stat) {
  const auto f = fields_after_comm(stat, 13);
  if (f.size() < 13) return std::nullopt;
  auto user = parse_u64(f[11]);
  auto system = parse_u64(f[12]);
  if (!user || !system) return std::nullopt;
  return *user + *system;
}

// statm: "size resident shared text lib data dt", in pages.
std::optional<std::uint64_t> statm_resident_bytes(std::string_view statm) {
  const auto start = statm.find(' ');
  if (start == std::string_view::npos) return std::nullopt;
  statm.remove_prefix(start + 1);
  auto pages = parse_u64(statm.substr(0, statm.find_first_of(" \n")));
  if (!pages) return std::nullopt;
  static const auto kPageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return *pages * kPageSize;
}

std::optional<ProcessLoad> read_load(const fs::path& dir, std::string_view stat) {
  auto ticks = stat_cpu_ticks(stat);
  auto statm = read_small_file(dir / "statm", 256);
  if (!ticks || !statm) return std::nullopt;
  auto resident = statm_resident_bytes(*statm);
  if (!resident) return std::nullopt;
  return ProcessLoad{*ticks, *resident};
}

// The file name of the executable behind `dir`/exe, without " (deleted)".
std::optional<std::string> exe_file_name(const fs::path& dir) {
  char target[4096];
  const ssize_t n = ::readlink((dir / "exe").c_str(), target, sizeof target);
  if (n <= 0) return std::nullopt;
  std::string_view path(target, static_cast<std::size_t>(n));
  path.remove_prefix(path.rfind('/') + 1);
  if (constexpr std::string_view kDeleted = " (deleted)"; path.ends_with(kDeleted)) {
    path.remove_suffix(kDeleted.size());
  }
  return std::string(path);
}

std::string list_name(const fs::path& dir, std::string comm) {
  if (auto name = exe_file_name(dir)) return std::move(*name);
  // argv[0] up to its first NUL; its file name is the full name that comm cuts to 15 bytes.
  if (auto cmdline = read_file_prefix(dir / "cmdline", 4096); cmdline && !cmdline->empty()) {
    std::string_view argv0(*cmdline);
    argv0 = argv0.substr(0, argv0.find('\0'));
    argv0.remove_prefix(std::min(argv0.size(), argv0.rfind('/') + 1));
    if (!comm.empty() && argv0.starts_with(comm)) return std::string(argv0);
  }
  return comm;
}

// Calls `visit(pid, folder)` for every process folder of `proc`, in the listing's order.
template <class Visit>
void for_each_process(const fs::path& proc, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(proc, ec);
  if (ec) return;
  for (const auto& entry : it) {
    if (auto pid = parse_u32(entry.path().filename().string())) visit(*pid, entry.path());
  }
}

}  // namespace

std::optional<std::uint32_t> read_process_parent(std::uint32_t pid, const fs::path& proc) {
  auto e = read_stat(pid, proc / std::to_string(pid));
  if (!e) return std::nullopt;
  return e->parent_pid;
}

std::optional<std::uint64_t> read_process_start_ticks(std::uint32_t pid, const fs::path& proc) {
  auto stat = read_small_file(proc / std::to_string(pid) / "stat", 4096);
  if (!stat) return std::nullopt;
  // starttime is field 22, the 20th after comm.
  const auto f = fields_after_comm(*stat, 20);
  if (f.size() < 20) return std::nullopt;
  return parse_u64(f[19]);
}

std::optional<bool> read_process_waits_for_child(std::uint32_t pid, const fs::path& proc) {
  auto channel = read_small_file(proc / std::to_string(pid) / "wchan", 256);
  if (!channel || channel->empty() || *channel == "0") return std::nullopt;
  // wait4 and waitid sleep in do_wait; a kernel whose compiler folded it into the calls shows
  // those instead.
  constexpr std::string_view kWaits[] = {"do_wait", "kernel_wait4", "kernel_waitid"};
  return std::ranges::find(kWaits, std::string_view(*channel)) != std::end(kWaits);
}

std::optional<std::string> read_process_system_service(std::uint32_t pid, const fs::path& proc) {
  constexpr std::string_view kUnified = "0::/system.slice/";
  constexpr std::string_view kSuffix = ".service";
  auto record = read_small_file(proc / std::to_string(pid) / "cgroup", 64 * 1024);
  if (!record) return std::nullopt;
  std::string_view rest(*record);
  while (!rest.empty()) {
    const auto end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.starts_with(kUnified)) continue;
    line.remove_prefix(kUnified.size());
    line = line.substr(0, line.find('/'));
    if (line.size() <= kSuffix.size() || !line.ends_with(kSuffix)) return std::nullopt;
    line.remove_suffix(kSuffix.size());
    return std::string(line);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_process_session(std::uint32_t pid, const fs::path& proc) {
  auto stat = read_small_file(proc / std::to_string(pid) / "stat", 4096);
  if (!stat) return std::nullopt;
  return running_session(*stat);
}

std::vector<std::uint32_t> session_processes(std::uint32_t sid, const fs::path& proc) {
  std::vector<std::uint32_t> out;
  for_each_process(proc, [&](std::uint32_t pid, const fs::path& dir) {
    auto stat = read_small_file(dir / "stat", 4096);
    if (stat && running_session(*stat) == sid) out.push_back(pid);
  });
  std::ranges::sort(out);
  return out;
}

bool in_process_tree(std::uint32_t pid, std::uint32_t root,
                     const std::vector<ProcessEntry>& snapshot) {
  std::map<std::uint32_t, std::uint32_t> parent;
  for (const auto& p : snapshot) parent[p.pid] = p.parent_pid;
  // A chain longer than the snapshot would be a loop (a pid reused while we read).
  for (std::size_t steps = 0; steps <= snapshot.size(); ++steps) {
    if (pid == root) return true;
    const auto it = parent.find(pid);
    if (it == parent.end() || it->second == pid) return false;
    pid = it->second;
  }
  return false;
}

std::vector<ProcessEntry> snapshot_processes(const fs::path& proc) {
  std::vector<ProcessEntry> out;
  for_each_process(proc, [&](std::uint32_t pid, const fs::path& dir) {
    auto e = read_stat(pid, dir);
    if (!e) return;  // gone since the listing
    // comm is cut to 15 bytes; the executable's own name is better when it can be read.
    if (auto name = read_process_image_name(pid, proc)) e->image_name = std::move(*name);
    e->image_name = to_valid_utf8(e->image_name);
    out.push_back(std::move(*e));
  });
  std::ranges::sort(out, {}, &ProcessEntry::pid);
  return out;
}

std::optional<std::string> read_process_command_line(std::uint32_t pid, const fs::path& proc) {
  auto raw = read_small_file(proc / std::to_string(pid) / "cmdline", kMaxCommandLine);
  if (!raw || raw->empty()) return std::nullopt;
  while (!raw->empty() && raw->back() == '\0') raw->pop_back();
  std::ranges::replace(*raw, '\0', ' ');
  return to_valid_utf8(*raw);
}

std::optional<fs::path> read_process_executable(std::uint32_t pid, const fs::path& proc) {
  std::error_code ec;
  auto target = fs::read_symlink(proc / std::to_string(pid) / "exe", ec);
  if (ec) return std::nullopt;
  return target;
}

std::optional<std::string> read_process_image_name(std::uint32_t pid, const fs::path& proc) {
  auto exe = read_process_executable(pid, proc);
  if (!exe) return std::nullopt;
  std::string name = exe->filename().string();
  if (constexpr std::string_view kDeleted = " (deleted)"; name.ends_with(kDeleted)) {
    name.resize(name.size() - kDeleted.size());
  }
  return name;
}

std::optional<ProcessLoad> read_process_load(std::uint32_t pid, const fs::path& proc) {
  const auto dir = proc / std::to_string(pid);
  auto stat = read_small_file(dir / "stat", 4096);
  if (!stat) return std::nullopt;
  return read_load(dir, *stat);
}

std::vector<ProcessLoadEntry> sample_process_loads(const fs::path& proc) {
  std::vector<ProcessLoadEntry> out;
  for_each_process(proc, [&](std::uint32_t pid, const fs::path& dir) {
    auto stat = read_small_file(dir / "stat", 4096);
    if (!stat) return;
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return;
    auto load = read_load(dir, *stat);
    if (!load) return;  // gone since the listing
    std::string name = list_name(dir, stat->substr(open + 1, close - open - 1));
    out.push_back({pid, to_valid_utf8(name), *load});
  });
  std::ranges::sort(out, {}, &ProcessLoadEntry::pid);
  return out;
}
