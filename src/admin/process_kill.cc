#include "admin/process_kill.h"

#include <fmt/format.h>
#include <signal.h>

#include "admin/terminal_log.h"
#include "command/args.h"
#include "command/reply.h"
#include "platform/pidfd.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"
#include "session/jit_grant.h"

namespace admin {
namespace {

constexpr std::size_t kMessageChars = 200;

Error cut_system_error(int err) {
  std::u32string text = decode_utf8_lossy(os_error_text(err));
  if (text.size() > kMessageChars) text.resize(kMessageChars);
  return Error{err, encode_utf8(text)};
}

}  // namespace

Result<void> kill_process(std::uint32_t pid, std::string_view viewer_id) {
  if (pid == 0 || pid == 1 || pid == 4)
    return fail("Ce processus système ne peut pas être terminé.");
  if (!jit::jit_allows_now()) return fail("Accès JIT expiré — arrêt de processus suspendu.");
  UniqueFd process = open_pidfd(static_cast<pid_t>(pid));
  if (!process) return std::unexpected(cut_system_error(errno));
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
  command::reply(inv, kill_process(*pid, *viewer_id));
}

}  // namespace admin
