// Names shared by the host and the supervisor. A pipe `\\.\pipe\NAME` is the Unix socket NAME in
// the pipe folder (socket_pipe.h); an event `Global\NAME` is a POSIX named semaphore
// (platform/named_event.h).
#pragma once

#include <array>
#include <string_view>

namespace supervisor_pipe {

// The supervisor's executable, expected beside the host's own.
inline constexpr std::string_view kExecutable = "tlp-supervisor";

inline constexpr std::string_view kRunScriptPipe = "TessalineProRunScript";
inline constexpr std::string_view kRebootPipe = "TessalineProReboot";
inline constexpr std::string_view kApproveUacPipe = "TessalineProApproveUac";
inline constexpr std::string_view kInstallAppPipe = "TessalineProInstallApp";
inline constexpr std::string_view kSessionAuditPipe = "TessalineProSessionAudit";
inline constexpr std::string_view kHidAuditPipe = "TessalineProHidAudit";
inline constexpr std::string_view kPreloginConfigPipe = "TlpPreloginConfig";
inline constexpr std::string_view kCpuTempPipe = "TessalineProCpuTemp";
inline constexpr std::string_view kSecureInputPipe = "TessalineProSecureInput";
inline constexpr std::string_view kSecureFramesPipe = "TessalineProSecure";

inline constexpr std::array kAllPipes = {
    kRunScriptPipe, kRebootPipe,         kApproveUacPipe, kInstallAppPipe,  kSessionAuditPipe,
    kHidAuditPipe,  kPreloginConfigPipe, kCpuTempPipe,    kSecureInputPipe, kSecureFramesPipe,
};

// Set by the host to have the supervisor raise the secure attention sequence.
inline constexpr std::string_view kSasEvent = "Global\\TessalineProSAS";
// Set by the supervisor to end the host.
inline constexpr std::string_view kHostShutdownEvent = "Global\\TessalineProHostShutdown";

}  // namespace supervisor_pipe
