// The run-script request: a technician's script is run by the supervisor, never by the host. The
// client hands a script to the run-script pipe and reads back its exit code and outputs; it also
// carries the service actions of the administration tools, which gate themselves and fill the
// grant values the same way.
//
// Thread: the caller's (the exchange lasts as long as the script), a blocking pool thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json_codec.h"
#include "platform/result.h"
#include "supervisor_pipe/jit_trailer.h"
#include "supervisor_pipe/supervisor_link.h"
#include "supervisor_pipe/supervisor_reply.h"

namespace supervisor_pipe {

inline constexpr std::size_t kMaxScriptBytes = 262'144;
inline constexpr std::string_view kScriptTooLarge = "Script trop volumineux.";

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
                                                      const JitTrailer& trailer);

}  // namespace supervisor_pipe

template <>
struct jsonio::Struct<supervisor_pipe::ScriptOutcome> {
  using S = supervisor_pipe::ScriptOutcome;
  static constexpr std::string_view kName = "ScriptOutcome";
  static constexpr auto kFields =
      std::tuple{field("exit", &S::exit), field("stdout", &S::out), field("stderr", &S::err)};
};
