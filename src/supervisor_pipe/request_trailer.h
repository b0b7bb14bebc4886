// How the privileged request clients (scripts, installs, reboot, elevation approval) fill the
// access-grant trailer and choose their request version from it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "supervisor_pipe/jit_trailer.h"

namespace supervisor_pipe {

// The values of the armed grant (all empty and 0 without one). A request id is drawn only when the
// session id is not empty; it stays empty otherwise.
JitTrailer prepare_jit_trailer(std::string session_id, std::string proof,
                                    std::uint64_t expires_at_ms,
                                    const std::function<std::string()>& next_request_id);

enum class TrailerForm {
  None,          // the first request version: no trailer
  WithoutProof,  // session id, expiry, request id ("TLQ2", "TLI2")
  WithProof,     // the same, then a proof of 1 to 512 bytes ("TLQ3", "TLI3")
  Full,          // write_jit_grant_trailer ("RBQ2", "TLA2")
};

// Scripts and installs: None with an empty session id; WithProof when the proof has 1 to 512
// bytes and `supports_jit_proof` answers true (asked only in that case); WithoutProof otherwise.
TrailerForm choose_proof_trailer_form(const JitTrailer& trailer,
                                      const std::function<bool()>& supports_jit_proof);

// Reboot and elevation approval, whose callers read their capability file on every request: Full
// when `advertised`, the session id has 1 to 128 bytes and the request id at most 128; else None.
TrailerForm choose_full_trailer_form(const JitTrailer& trailer, bool advertised);

void append_jit_trailer(std::string& out, const JitTrailer& trailer, TrailerForm form);

}  // namespace supervisor_pipe
