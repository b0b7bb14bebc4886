// The access-grant trailer that privileged supervisor requests carry, so that the supervisor can
// check a request against the same time window as the host. This module owns its bytes; the
// grant itself (armed and cleared by the session commands) is copied into a `JitTrailer` by the
// requesting client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace supervisor_pipe {

// A proof longer than this is sent as an empty text.
inline constexpr std::size_t kMaxTrailerProofBytes = 512;

struct JitTrailer {
  std::string session_id;
  std::uint64_t expires_at_ms = 0;  // milliseconds since 1970
  std::string request_id;
  std::string proof;
  bool operator==(const JitTrailer&) const = default;
};

// Appends, little-endian and without gaps: session id (u32 length + bytes), expiry (u64), request
// id (u32 length + bytes), proof (u32 length + bytes, or length 0 alone when over 512 bytes).
// Nothing else is limited here: callers check the session id and request id lengths.
void write_jit_grant_trailer(std::string& out, const JitTrailer& trailer);

}  // namespace supervisor_pipe
