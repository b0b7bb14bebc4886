// The two reply shapes of the supervisor pipes. Texts and output blocks are decoded leniently:
// each invalid UTF-8 sequence becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/pipe_stream.h"

namespace supervisor_pipe {

inline constexpr std::uint32_t kStatusTextCap = 8192;
inline constexpr std::uint32_t kApprovalTextCap = 2064;  // "TLAO" only
inline constexpr std::uint32_t kStdoutCap = 60064;
inline constexpr std::uint32_t kStderrCap = 20064;

// Reboot, session audit, HID audit, pre-login configuration and elevation approval.
struct SupervisorStatusReply {
  std::uint32_t status = 0;  // 0 = done; any other value is a refusal whose text says why
  std::string text;
  bool operator==(const SupervisorStatusReply&) const = default;
};

// Scripts and installs: the exit code and outputs of the process the supervisor ran.
struct SupervisorOutputReply {
  std::int32_t exit = 0;
  std::string out;
  std::string err;
  bool operator==(const SupervisorOutputReply&) const = default;
};

// Magic, status, text length (above `cap`: `too_large`, the text unread), text.
Result<SupervisorStatusReply> read_status_reply(PipeStream& pipe, std::string_view magic,
                                                std::uint32_t cap = kStatusTextCap,
                                                std::string_view too_large = kFrameTooLarge);

// Writes the request whole, then reads its status reply.
Result<SupervisorStatusReply> exchange_status(PipeStream& pipe, std::string_view request,
                                              std::string_view magic,
                                              std::uint32_t cap = kStatusTextCap,
                                              std::string_view too_large = kFrameTooLarge);

// Magic, exit code, stdout block (cap 60,064), stderr block (cap 20,064).
Result<SupervisorOutputReply> read_output_reply(PipeStream& pipe, std::string_view magic);

}  // namespace supervisor_pipe
