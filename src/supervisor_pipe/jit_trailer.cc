#include "supervisor_pipe/jit_trailer.h"

#include "supervisor_pipe/frame.h"

namespace supervisor_pipe {

void write_jit_grant_trailer(std::string& out, const JitTrailer& trailer) {
  append_text(out, trailer.session_id);
  append_u64(out, trailer.expires_at_ms);
  append_text(out, trailer.request_id);
  append_text(out, trailer.proof.size() <= kMaxTrailerProofBytes ? trailer.proof : "");
}

}  // namespace supervisor_pipe
