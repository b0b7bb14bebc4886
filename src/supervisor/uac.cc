#include "supervisor/uac.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <fstream>

#include "command/args.h"
#include "command/reply.h"
#include "platform/log.h"
#include "platform/unicode_text.h"
#include "platform/unique_fd.h"
#include "session/jit_grant.h"
#include "supervisor/frame.h"
#include "supervisor/pipe_client.h"
#include "supervisor/request_trailer.h"
#include "supervisor/supervisor_reply.h"

namespace uac {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "tessaline_pro::uac";

std::optional<std::string> read_first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

bool is_prompt(const fs::path& proc, std::uint32_t pid) {
  auto comm = read_first_line(proc / std::to_string(pid) / "comm");
  return comm && ascii_lower(*comm) == kPromptName;
}

std::optional<std::uint32_t> parse_pid(const std::string& name) {
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

Result<UacApprovalOutcome> send_approve_uac_request(const SupervisorLink& link,
                                                    std::string_view viewer_id,
                                                    const jit::JitTrailer& trailer) {
  auto pipe = open_supervisor_pipe(*link.connector, kApproveUacPolicy);
  if (!pipe) return std::unexpected(pipe.error());
  const bool advertised = link.uac_supports_jit && link.uac_supports_jit();
  const TrailerForm form = choose_full_trailer_form(trailer, advertised);
  std::string request = form == TrailerForm::Full ? "TLA2" : "TLAU";
  frame::append_text(request, viewer_id);
  append_jit_trailer(request, trailer, form);
  auto reply = exchange_status(**pipe, request, "TLAO", kApprovalTextCap, frame::kReplyTooLarge);
  if (!reply) return std::unexpected(reply.error());
  return UacApprovalOutcome{reply->status == 0, std::bit_cast<std::int32_t>(reply->status),
                            std::move(reply->text)};
}

std::optional<std::vector<std::uint32_t>> scan_consent_prompts(const fs::path& proc) {
  const auto own_session = read_first_line(proc / "self" / "sessionid");
  if (!own_session || own_session->empty()) return std::nullopt;
  std::vector<std::uint32_t> pids;
  std::error_code ec;
  fs::directory_iterator it(proc, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const auto pid = parse_pid(it->path().filename().string());
    if (!pid || !is_prompt(proc, *pid)) continue;
    if (read_first_line(it->path() / "sessionid") != own_session) continue;
    pids.push_back(*pid);
  }
  if (ec) return std::nullopt;
  std::ranges::sort(pids);
  return pids;
}

std::vector<std::uint32_t> is_consent_running(const fs::path& proc) {
  return scan_consent_prompts(proc).value_or(std::vector<std::uint32_t>{});
}

bool end_prompt_process(std::uint32_t pid) {
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!pidfd) return false;
  // The pid may have been reused since the listing; the descriptor now pins one process.
  if (!is_prompt(kProcRoot, pid)) return false;
  return ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
}

Result<std::uint32_t> dismiss_prompts(const std::vector<std::uint32_t>& pids,
                                      const EndProcess& end) {
  std::uint32_t ended = 0;
  for (std::uint32_t pid : pids) {
    if (end(pid)) ++ended;
  }
  if (pids.empty()) return 0u;
  if (ended == 0) return fail(std::string(kNotTerminated));
  hostlog::info(kLog, "decline_uac: dismissed {} UAC prompt(s)", ended);
  return ended;
}

void approve_uac(framework::Invocation inv) {
  command::Args args(inv);
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  if (auto refusal = jit::jit_refusal(kUacAccessWords)) {
    return command::reply_error(inv, std::move(*refusal));
  }
  command::reply(inv, send_approve_uac_request(process_supervisor_link(), *viewer_id,
                                               trailer_from_current_grant()));
}

void decline_uac(framework::Invocation inv) {
  command::reply(inv, dismiss_prompts(is_consent_running(), end_prompt_process));
}

void is_uac_prompt_active(framework::Invocation inv) {
  command::reply(inv, !is_consent_running().empty());
}

}  // namespace uac
