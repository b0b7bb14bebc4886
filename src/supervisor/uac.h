// Elevation prompts. On Linux a program's elevation prompt is `pkexec` waiting for the polkit
// agent (once authorised it becomes the program itself). The commands tell the page whether such a
// prompt is open in this login session, ask the supervisor to approve it for a technician, or end
// the prompts from the host itself.
//
// Thread: `approve_uac` on the asynchronous runtime's blocking pool; the others on the command
// thread (they only read /proc and send signals).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/process_table.h"
#include "platform/result.h"
#include "supervisor_pipe/jit_trailer.h"
#include "supervisor_pipe/supervisor_link.h"

namespace supervisor {

inline constexpr std::string_view kUacAccessWords = "approbation UAC suspendue";
inline constexpr std::string_view kNotTerminated =
    "consent.exe found but could not be terminated (privileges?)";

struct UacApprovalOutcome {
  bool approved = false;    // the status is 0
  std::int32_t status = 0;  // the supervisor's 32 bits read as a signed number
  std::string message;
  bool operator==(const UacApprovalOutcome&) const = default;
};

// "TLA2" with the full trailer when uac-caps advertises (read on every request, with the pipe
// open), the session id has 1 to 128 bytes and the request id at most 128; "TLAU" with the viewer
// id alone otherwise. A reply text over 2,064 bytes fails with "réponse trop volumineuse".
Result<UacApprovalOutcome> send_approve_uac_request(const supervisor_pipe::SupervisorLink& link,
                                                    std::string_view viewer_id,
                                                    const supervisor_pipe::JitTrailer& trailer);

// Ends one prompt; true when the signal was delivered to that very process.
using EndProcess = std::function<bool(std::uint32_t pid)>;
// Through a pidfd, after checking that the pid still names a prompt.
bool end_prompt_process(std::uint32_t pid);

// The number of prompts ended: 0 when none is open; an error when some are open and none could
// be ended. Logs the count when at least one ended.
Result<std::uint32_t> dismiss_prompts(const std::vector<std::uint32_t>& pids,
                                      const EndProcess& end);

// Argument `viewerId` → `UacApprovalOutcome`.
void approve_uac(framework::Invocation inv);
// No argument → the number of prompts ended.
void decline_uac(framework::Invocation inv);
// No argument → whether a prompt is open.
void is_uac_prompt_active(framework::Invocation inv);

}  // namespace supervisor

template <>
struct jsonio::Struct<supervisor::UacApprovalOutcome> {
  using S = supervisor::UacApprovalOutcome;
  static constexpr std::string_view kName = "UacApprovalOutcome";
  static constexpr auto kFields = std::tuple{
      field("approved", &S::approved), field("status", &S::status), field("message", &S::message)};
};
