// Approved application installs: the command writes its line to install-app.log in the machine
// data folder, then hands the request to the supervisor's install pipe and returns its answer as
// an approved script's. The host interprets neither the source, the package id nor the sha256
// text.
//
// Thread: the asynchronous runtime's blocking pool (the exchange lasts as long as the install).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/invocation.h"
#include "platform/result.h"
#include "supervisor_pipe/jit_trailer.h"
#include "supervisor_pipe/supervisor_link.h"
#include "supervisor_pipe/supervisor_reply.h"

namespace supervisor {

inline constexpr std::size_t kMaxInstallFieldBytes = 8192;
inline constexpr std::string_view kInstallTooLarge = "Paramètre d'installation trop volumineux.";
inline constexpr std::string_view kInstallAccessWords = "installation suspendue";
inline constexpr std::string_view kInstallLogFile = "install-app.log";

struct InstallRequest {
  std::string viewer_id;
  std::string source;
  std::string package_id;
  std::string sha256;
};

// "interactive" only for exactly that text; anything else installs silently.
std::string_view normalize_install_mode(std::string_view mode);

// Appends "install-app: viewer={} source={} mode={} — requête émise" to install-app.log in
// `folder`, creating the folder when missing; the viewer ID and the source pass through the
// audit-field sanitiser, so a line feed cannot forge a line. Every failure is ignored.
void log_install_request(const std::filesystem::path& folder, const InstallRequest& request,
                         std::string_view mode);

// "TLI1" without a session id; "TLI3" when the proof fits and the supervisor advertises it (asked
// only then); "TLI2" otherwise. A package id or sha256 over 8,192 bytes is refused before
// connecting.
Result<supervisor_pipe::SupervisorOutputReply> send_install_request(
    const supervisor_pipe::SupervisorLink& link, const InstallRequest& request,
    const supervisor_pipe::JitTrailer& trailer);

// Arguments `viewerId`, `source`, `packageId`, `sha256`, `mode` → `ScriptOutcome`.
void install_approved_app(framework::Invocation inv);

}  // namespace supervisor
