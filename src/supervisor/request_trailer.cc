#include "supervisor/request_trailer.h"

#include "supervisor/frame.h"

namespace {

constexpr std::size_t kMaxIdBytes = 128;

}  // namespace

jit::JitTrailer prepare_jit_trailer(std::string session_id, std::string proof,
                                    std::uint64_t expires_at_ms,
                                    const std::function<std::string()>& next_request_id) {
  std::string request_id = session_id.empty() ? std::string() : next_request_id();
  return jit::JitTrailer{std::move(session_id), expires_at_ms, std::move(request_id),
                         std::move(proof)};
}

TrailerForm choose_proof_trailer_form(const jit::JitTrailer& trailer,
                                      const std::function<bool()>& supports_jit_proof) {
  if (trailer.session_id.empty()) return TrailerForm::None;
  const bool proof_fits =
      !trailer.proof.empty() && trailer.proof.size() <= jit::kMaxTrailerProofBytes;
  return proof_fits && supports_jit_proof() ? TrailerForm::WithProof : TrailerForm::WithoutProof;
}

TrailerForm choose_full_trailer_form(const jit::JitTrailer& trailer, bool advertised) {
  const bool ids_fit = !trailer.session_id.empty() && trailer.session_id.size() <= kMaxIdBytes &&
                       trailer.request_id.size() <= kMaxIdBytes;
  return advertised && ids_fit ? TrailerForm::Full : TrailerForm::None;
}

void append_jit_trailer(std::string& out, const jit::JitTrailer& trailer, TrailerForm form) {
  switch (form) {
    case TrailerForm::None:
      return;
    case TrailerForm::Full:
      jit::write_jit_grant_trailer(out, trailer);
      return;
    case TrailerForm::WithoutProof:
    case TrailerForm::WithProof:
      frame::append_text(out, trailer.session_id);
      frame::append_u64(out, trailer.expires_at_ms);
      frame::append_text(out, trailer.request_id);
      if (form == TrailerForm::WithProof) frame::append_text(out, trailer.proof);
      return;
  }
}
