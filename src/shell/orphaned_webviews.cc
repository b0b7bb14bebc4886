#include "shell/orphaned_webviews.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>

#include "platform/log.h"
#include "platform/unicode_text.h"
#include "platform/unique_fd.h"
#include "shell/webview2_bootstrap.h"

namespace shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "tessaline_pro::ui_watchdog";
constexpr auto kCommonWait = std::chrono::seconds(5);

// The audit login session of a process; the kernel gives every process of one login the same id.
std::optional<std::string> read_session(const fs::path& proc, std::uint32_t pid) {
  std::ifstream in(proc / std::to_string(pid) / "sessionid");
  std::string id;
  if (!(in >> id)) return std::nullopt;
  return id;
}

std::optional<uid_t> read_owner(const fs::path& proc, std::uint32_t pid) {
  struct stat st {};
  if (::stat((proc / std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

// A process descriptor: signals and waits reach this process even if its pid is reused.
UniqueFd open_pidfd(std::uint32_t pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

}  // namespace

std::vector<std::uint32_t> select_kill_set(const std::vector<OrphanCandidate>& candidates,
                                           const std::vector<ProcessEntry>& snapshot,
                                           std::string_view host_image) {
  std::set<std::uint32_t> candidate_pids, host_pids;
  for (const auto& c : candidates) candidate_pids.insert(c.pid);
  for (const auto& p : snapshot) {
    if (p.image_name == host_image) host_pids.insert(p.pid);
  }

  std::vector<std::uint32_t> kill;
  for (const auto& c : candidates) {
    if (!candidate_pids.contains(c.parent_pid) && !host_pids.contains(c.parent_pid)) {
      kill.push_back(c.pid);
    }
  }
  for (;;) {
    const std::set<std::uint32_t> before(kill.begin(), kill.end());
    std::vector<std::uint32_t> collected;
    for (const auto& c : candidates) {
      if (before.contains(c.parent_pid) && !before.contains(c.pid) &&
          std::ranges::find(collected, c.pid) == collected.end()) {
        collected.push_back(c.pid);
      }
    }
    if (collected.empty()) break;
    kill.insert(kill.end(), collected.begin(), collected.end());
  }
  return kill;
}

void kill_orphaned_webviews(const fs::path& proc, std::string_view identifier) {
  const auto own_session = read_session(proc, static_cast<std::uint32_t>(::getpid()));
  if (!own_session) return;
  const std::string needle = ascii_lower(std::string(identifier) + "/ebwebview");

  const std::vector<ProcessEntry> snapshot = snapshot_processes(proc);
  std::vector<OrphanCandidate> candidates;
  std::vector<UniqueFd> handles;
  for (const ProcessEntry& p : snapshot) {
    if (!is_browser_image(p.image_name)) continue;
    if (read_session(proc, p.pid) != own_session || read_owner(proc, p.pid) != ::geteuid()) {
      continue;
    }
    UniqueFd pidfd = open_pidfd(p.pid);
    if (!pidfd) continue;
    const auto cmdline = read_process_command_line(p.pid, proc);
    if (!cmdline || ascii_lower(*cmdline).find(needle) == std::string::npos) continue;
    candidates.push_back({p.pid, p.parent_pid});
    handles.push_back(std::move(pidfd));
  }

  // A running instance is a process of this program's own executable, whatever its file is
  // called (a renamed or test build).
  std::string_view own_image = config::kMainExecutableName;
  for (const ProcessEntry& p : snapshot) {
    if (p.pid == static_cast<std::uint32_t>(::getpid())) own_image = p.image_name;
  }
  const std::vector<std::uint32_t> kill = select_kill_set(candidates, snapshot, own_image);
  std::vector<std::uint32_t> terminated;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (std::ranges::find(kill, candidates[i].pid) == kill.end()) continue;
    if (::syscall(SYS_pidfd_send_signal, handles[i].get(), SIGKILL, nullptr, 0) == 0) {
      terminated.push_back(candidates[i].pid);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kCommonWait;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (std::ranges::find(terminated, candidates[i].pid) == terminated.end()) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{handles[i].get(), POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
  }
  if (!terminated.empty()) {
    std::string pids = "[";
    for (std::size_t i = 0; i < terminated.size(); ++i) {
      pids += (i ? ", " : "") + std::to_string(terminated[i]);
    }
    hostlog::warn(kLog,
                  "[5.169] {} processus WebView2 orphelins (app parente morte) terminés au "
                  "démarrage : {}]",
                  terminated.size(), pids);
  }
}

}  // namespace shell
