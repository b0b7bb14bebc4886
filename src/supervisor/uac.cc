#include "supervisor/uac.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>

#include "command/args.h"
#include "command/reply.h"
#include "platform/log.h"
#include "platform/unique_fd.h"
#include "command/jit_grant.h"
#include "supervisor_pipe/consent_prompts.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/pipe_client.h"
#include "supervisor_pipe/request_trailer.h"
#include "supervisor_pipe/supervisor_link.h"
#include "supervisor_pipe/supervisor_reply.h"

namespace supervisor {
namespace {

constexpr std::string_view kLog = "tessaline_pro::uac";

}  // namespace

Result<UacApprovalOutcome> send_approve_uac_request(const supervisor_pipe::SupervisorLink& link,
                                                    std::string_view viewer_id,
                                                    const supervisor_pipe::JitTrailer& trailer) {
  auto pipe =
      supervisor_pipe::open_supervisor_pipe(*link.connector, supervisor_pipe::kApproveUacPolicy);
  if (!pipe) return std::unexpected(pipe.error());
  const bool advertised = link.uac_supports_jit && link.uac_supports_jit();
  const supervisor_pipe::TrailerForm form =
      supervisor_pipe::choose_full_trailer_form(trailer, advertised);
  std::string request = form == supervisor_pipe::TrailerForm::Full ? "TLA2" : "TLAU";
  supervisor_pipe::append_text(request, viewer_id);
  supervisor_pipe::append_jit_trailer(request, trailer, form);
  auto reply = supervisor_pipe::exchange_status(
      **pipe, request, "TLAO", supervisor_pipe::kApprovalTextCap, supervisor_pipe::kReplyTooLarge);
  if (!reply) return std::unexpected(reply.error());
  return UacApprovalOutcome{reply->status == 0, std::bit_cast<std::int32_t>(reply->status),
                            std::move(reply->text)};
}

bool end_prompt_process(std::uint32_t pid) {
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!pidfd) return false;
  // The pid may have been reused since the listing; the descriptor now pins one process.
  if (!supervisor_pipe::is_consent_prompt(kProcRoot, pid)) return false;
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
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  if (auto refusal = grant->refusal(kUacAccessWords)) {
    return command::reply_error(inv, std::move(*refusal));
  }
  const auto* link = supervisor_pipe::supervisor_link(inv);
  if (link == nullptr) return;
  command::reply(inv, send_approve_uac_request(*link, *viewer_id,
                                               supervisor_pipe::trailer_from_grant(*grant)));
}

void decline_uac(framework::Invocation inv) {
  command::reply(inv, dismiss_prompts(supervisor_pipe::is_consent_running(), end_prompt_process));
}

void is_uac_prompt_active(framework::Invocation inv) {
  command::reply(inv, !supervisor_pipe::is_consent_running().empty());
}

}  // namespace supervisor
