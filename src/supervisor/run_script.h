// Approved scripts: a technician's script is run by the supervisor, never by the host. The command
// checks the access window and hands the script to the run-script pipe; the client also carries
// the service actions of the administration tools, which gate themselves and fill the grant
// values the same way.
//
// Thread: the asynchronous runtime's blocking pool (the exchange lasts as long as the script).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/result.h"
#include "supervisor/jit_trailer.h"
#include "supervisor/supervisor_link.h"
#include "supervisor/supervisor_reply.h"

namespace run_script {

inline constexpr std::size_t kMaxScriptBytes = 262'144;
inline constexpr std::string_view kScriptTooLarge = "Script trop volumineux.";
inline constexpr std::string_view kScriptAccessWords = "exécution de script suspendue";

// The answer of an approved script or install: exit code and outputs of the supervisor's process.
struct ScriptOutcome {
  std::int32_t exit = 0;
  std::string out;
  std::string err;
  bool operator==(const ScriptOutcome&) const = default;
};

ScriptOutcome to_outcome(SupervisorOutputReply reply);

// "TLQ1" without a session id; "TLQ3" when the proof fits and the supervisor advertises it (asked
// only then); "TLQ2" otherwise. A script over 262,144 bytes is refused before connecting.
Result<SupervisorOutputReply> send_run_script_request(const SupervisorLink& link,
                                                      std::string_view viewer_id,
                                                      std::string_view shell,
                                                      std::string_view script,
                                                      const jit::JitTrailer& trailer);

// Arguments `viewerId`, `shell`, `script` → `ScriptOutcome`.
void run_approved_script(framework::Invocation inv);

}  // namespace run_script

template <>
struct jsonio::Struct<run_script::ScriptOutcome> {
  using S = run_script::ScriptOutcome;
  static constexpr std::string_view kName = "ScriptOutcome";
  static constexpr auto kFields =
      std::tuple{field("exit", &S::exit), field("stdout", &S::out), field("stderr", &S::err)};
};
