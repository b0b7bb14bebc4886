#include "supervisor_pipe/request_trailer.h"

#include "supervisor_pipe/frame.h"

namespace supervisor_pipe {

namespace {

constexpr std::size_t kMaxIdBytes = 128;

}  // namespace

JitTrailer prepare_jit_trailer(std::string session_id, std::string proof,
                                    std::uint64_t expires_at_ms,
                                    const std::function<std::string()>& next_request_id) {
  std::string request_id = session_id.empty() ? std::string() : next_request_id();
  return JitTrailer{std::move(session_id), expires_at_ms, std::move(request_id),
                         std::move(proof)};
}

TrailerForm choose_proof_trailer_form(const JitTrailer& trailer,
                                      const std::function<bool()>& supports_jit_proof) {
  if (trailer.session_id.empty()) return TrailerForm::None;
  const bool proof_fits =
      !trailer.proof.empty() && trailer.proof.size() <= kMaxTrailerProofBytes;
  return proof_fits && supports_jit_proof() ? TrailerForm::WithProof : TrailerForm::WithoutProof;
}

TrailerForm choose_full_trailer_form(const JitTrailer& trailer, bool advertised) {
  const bool ids_fit = !trailer.session_id.empty() && trailer.session_id.size() <= kMaxIdBytes &&
                       trailer.request_id.size() <= kMaxIdBytes;
  return advertised && ids_fit ? TrailerForm::Full : TrailerForm::None;
}

void append_jit_trailer(std::string& out, const JitTrailer& trailer, TrailerForm form) {
  switch (form) {
    case TrailerForm::None:
      return;
    case TrailerForm::Full:
      write_jit_grant_trailer(out, trailer);
      return;
    case TrailerForm::WithoutProof:
    case TrailerForm::WithProof:
      append_text(out, trailer.session_id);
      append_u64(out, trailer.expires_at_ms);
      append_text(out, trailer.request_id);
      if (form == TrailerForm::WithProof) append_text(out, trailer.proof);
      return;
  }
}

}  // namespace supervisor_pipe
