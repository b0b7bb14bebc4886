#include "supervisor/jit_trailer.h"

#include "supervisor/frame.h"

namespace jit {

void write_jit_grant_trailer(std::string& out, const JitTrailer& trailer) {
  frame::append_text(out, trailer.session_id);
  frame::append_u64(out, trailer.expires_at_ms);
  frame::append_text(out, trailer.request_id);
  frame::append_text(out, trailer.proof.size() <= kMaxTrailerProofBytes ? trailer.proof : "");
}

}  // namespace jit
