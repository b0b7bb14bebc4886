#include "admin/process_kill.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "admin/terminal_log.h"
#include "command/args.h"
#include "command/jit_grant.h"
#include "command/reply.h"
#include "framework/app_handle.h"
#include "platform/login_session.h"
#include "platform/pidfd.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"
#include "platform/x11_server.h"

namespace admin {
namespace {

constexpr std::size_t kMessageChars = 200;
constexpr std::string_view kProtectedText = "Ce processus système ne peut pas être terminé.";

Error cut_system_error(int err) {
  std::u32string text = decode_utf8_lossy(os_error_text(err));
  if (text.size() > kMessageChars) text.resize(kMessageChars);
  return Error{err, encode_utf8(text)};
}

std::optional<std::uint32_t> parent_of(std::uint32_t pid,
                                       const std::vector<ProcessEntry>& snapshot) {
  const auto it = std::ranges::find(snapshot, pid, &ProcessEntry::pid);
  if (it == snapshot.end()) return std::nullopt;
  return it->parent_pid;
}

// The child `parent` waits on, if it waits: a shell starts nothing while a command runs in the
// foreground, so the command is its youngest child (those started before with "&" are older).
std::optional<std::uint32_t> waited_child(std::uint32_t parent,
                                          const std::vector<ProcessEntry>& snapshot,
                                          const std::filesystem::path& proc) {
  // Where the kernel does not say, the process counts as waiting: refusing one process too many
  // is better than ending the session.
  if (read_process_waits_for_child(parent, proc) == false) return std::nullopt;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> youngest;
  for (const auto& p : snapshot) {
    if (p.parent_pid != parent || p.pid == parent) continue;
    const auto start = read_process_start_ticks(p.pid, proc);
    if (!start) continue;  // gone since the snapshot
    youngest = std::max(youngest.value_or(std::pair{*start, p.pid}), std::pair{*start, p.pid});
  }
  if (!youngest) return std::nullopt;
  return youngest->second;
}

// The session's clients (the leader's children; xinit's, the X server's parent's, other than the
// server) and, down from each, the child it waits on, then the child that one waits on, and so
// on: a session script without "exec" ends when its session manager does, xinit when its client
// does.
// The line stops at a process that waits on no child (a session manager, in its event loop).
std::set<std::uint32_t> session_line(const KeptProcesses& kept,
                                     const std::vector<ProcessEntry>& snapshot,
                                     const std::filesystem::path& proc) {
  std::optional<std::uint32_t> server_parent;
  if (kept.display_server_pid) {
    server_parent = parent_of(*kept.display_server_pid, snapshot);
    if (server_parent && *server_parent <= 1) server_parent.reset();
  }
  std::set<std::uint32_t> line;
  for (const auto& p : snapshot) {
    const bool client =
        (kept.session_leader_pid && p.parent_pid == *kept.session_leader_pid) ||
        (server_parent && p.parent_pid == *server_parent && p.pid != kept.display_server_pid);
    if (!client) continue;
    // Each step adds a process, so a line ends within the snapshot.
    for (std::optional<std::uint32_t> next = p.pid; next && line.insert(*next).second;) {
      next = waited_child(*next, snapshot, proc);
    }
  }
  return line;
}

}  // namespace

bool is_kept(std::uint32_t pid, const KeptProcesses& kept,
             const std::vector<ProcessEntry>& snapshot, const std::filesystem::path& proc) {
  if (pid == kept.own_pid || pid == kept.display_server_pid || pid == kept.session_leader_pid) {
    return true;
  }
  if (kept.browser_pid && in_process_tree(pid, *kept.browser_pid, snapshot)) return true;
  if (in_process_tree(kept.own_pid, pid, snapshot)) return true;
  if (kept.display_server_pid) {
    const auto server_parent = parent_of(*kept.display_server_pid, snapshot);
    if (server_parent && *server_parent > 1 && pid == *server_parent) return true;
  }
  return session_line(kept, snapshot, proc).contains(pid);
}

KeptProcesses kept_processes(std::optional<std::uint32_t> browser_pid) {
  KeptProcesses kept{static_cast<std::uint32_t>(::getpid()), browser_pid, std::nullopt,
                     std::nullopt};
  if (auto server = x_server_pid()) kept.display_server_pid = static_cast<std::uint32_t>(*server);
  if (auto leader = own_session_leader()) {
    kept.session_leader_pid = static_cast<std::uint32_t>(*leader);
  }
  return kept;
}

Result<void> kill_process(const command::JitGrantTable& grant, std::uint32_t pid,
                          std::string_view viewer_id, const KeptProcesses& kept,
                          const std::filesystem::path& proc) {
  if (pid == 0 || pid == 1 || pid == 4) return fail(std::string(kProtectedText));
  if (!grant.allows_now()) return fail("Accès JIT expiré — arrêt de processus suspendu.");
  UniqueFd process = open_pidfd(static_cast<pid_t>(pid));
  if (!process) return std::unexpected(cut_system_error(errno));
  // Checked once the pidfd holds the process: a pid reused after the check cannot be signalled.
  if (is_kept(pid, kept, snapshot_processes(proc), proc)) {
    return fail(std::string(kProtectedText));
  }
  if (pidfd_signal(process.get(), SIGKILL) != 0) {
    return std::unexpected(cut_system_error(errno));
  }
  append_terminal_log_line(
      fmt::format("procmgr: kill pid={} viewer={}", pid, sanitize_log_field(viewer_id)));
  return {};
}

void pm_kill_process(framework::Invocation inv) {
  command::Args args(inv);
  auto pid = args.required<std::uint32_t>("pid");
  if (!pid) return;
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  std::optional<std::uint32_t> browser_pid;
  if (inv.has_app()) {
    if (auto browser = inv.app().browser_pid(); browser && *browser > 0)
      browser_pid = static_cast<std::uint32_t>(*browser);
  }
  const KeptProcesses kept = kept_processes(browser_pid);
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  command::reply(inv, kill_process(*grant, *pid, *viewer_id, kept));
}

}  // namespace admin
