#include "platform/process_table.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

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

std::optional<std::string> read_small_file(const fs::path& p, std::size_t limit) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[8192];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (data.size() > limit) return std::nullopt;
  }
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
