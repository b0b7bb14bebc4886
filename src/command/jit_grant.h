// The time-limited access grant: one process-wide record that the pages arm with the window of the
// technician whose access lasts longest, and that every privileged or input command consults
// before acting (the gates). With no grant armed every gate allows; an armed grant that has
// expired stays armed and every gate refuses until the pages re-arm or disarm it.
//
// Thread: any. The grant is written by `jit_arm`/`jit_disarm` on the command thread and read by
// command handlers and the input worker; each access locks once and copies what it needs.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace command {

struct JitGrant {
  std::string session_id;  // the service's identifier, UTF-8, forwarded unchanged
  std::string proof;       // the service's proof of the deadline; empty when none was given
  std::uint64_t expires_at_ms = 0;
  bool operator==(const JitGrant&) const = default;
};

// What `jit_status` reports. The proof is never part of it.
struct JitStatus {
  bool armed = false;
  bool expired = false;
  std::uint64_t expires_at_ms = 0;
  std::int64_t remaining_ms = 0;
  std::string session_id;
  bool operator==(const JitStatus&) const = default;
};

inline constexpr std::string_view kJitProofWithoutSession =
    "Fenêtre JIT refusée : preuve d'échéance sans identifiant de session.";

class JitGrantTable {
 public:
  explicit JitGrantTable(Clock& clock) : clock_(clock) {}

  // `expires_at_ms` 0 clears the grant whatever else is given. Otherwise a missing proof counts
  // as empty, and a non-empty proof without a session ID is refused with the grant unchanged.
  // An expiry in the past is accepted.
  Result<void> arm(std::uint64_t expires_at_ms, std::string session_id,
                   std::optional<std::string> proof);
  void clear();
  JitStatus status();

  // True with no grant, otherwise while the clock is before the expiry (false at the instant).
  bool allows_now();
  // Nothing while allowed, otherwise "Accès JIT expiré — <action words>.".
  std::optional<std::string> refusal(std::string_view action_words);
  std::optional<JitGrant> current();

 private:
  Clock& clock_;
  std::mutex mu_;
  std::optional<JitGrant> grant_;
};

// The process's grant, created empty on first use, on the system clock.
JitGrantTable& jit_grant_table();

// The gates of the other modules call these.
bool jit_allows_now();
std::optional<std::string> jit_refusal(std::string_view action_words);
std::optional<JitGrant> current_jit_grant();
void clear_jit_grant();

}  // namespace command

template <>
struct jsonio::Struct<command::JitStatus> {
  using S = command::JitStatus;
  static constexpr std::string_view kName = "JitStatus";
  static constexpr auto kFields =
      std::tuple{field("armed", &S::armed), field("expired", &S::expired),
                 field("expires_at_ms", &S::expires_at_ms), field("remaining_ms", &S::remaining_ms),
                 field("session_id", &S::session_id)};
};
