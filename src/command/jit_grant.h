// The time-limited access grant: one process-wide record that the pages arm with the window of the
// technician whose access lasts longest, and that every privileged or input command consults
// before acting (the gates). With no grant armed every gate allows; an armed grant that has
// expired stays armed and every gate refuses until the pages re-arm or disarm it.
//
// The grant also numbers the privileged requests sent under it (command/jit_request_id.h).
//
// Start-up builds the process's grant on the system clock and manages it: the commands read it
// from their invocation; the input worker gets a copy from start-up. Copies share one grant, which
// lives as long as its last copy.
//
// Thread: any. The grant is written by `jit_arm`/`jit_disarm` on the command thread and read by
// command handlers, the file intakes' threads and the input worker ("hid-injection"); each access
// locks once and copies what it needs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "command/jit_request_id.h"
#include "framework/invocation.h"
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
  // An empty grant on `clock`, which outlives every copy.
  explicit JitGrantTable(Clock& clock);

  // `expires_at_ms` 0 clears the grant whatever else is given. Otherwise a missing proof counts
  // as empty, and a non-empty proof without a session ID is refused with the grant unchanged.
  // An expiry in the past is accepted.
  Result<void> arm(std::uint64_t expires_at_ms, std::string session_id,
                   std::optional<std::string> proof) const;
  void clear() const;
  JitStatus status() const;

  // True with no grant, otherwise while the clock is before the expiry (false at the instant).
  bool allows_now() const;
  // Nothing while allowed, otherwise "Accès JIT expiré — <action words>.".
  std::optional<std::string> refusal(std::string_view action_words) const;
  std::optional<JitGrant> current() const;
  // A fresh ID for a privileged request.
  std::string next_request_id() const;

 private:
  struct Shared {
    explicit Shared(Clock& c) : clock(c), request_ids(c) {}
    Clock& clock;
    std::mutex mu;
    std::optional<JitGrant> grant;
    JitRequestIds request_ids;
  };
  std::shared_ptr<Shared> shared_;
};

// The grant of the invocation's application; null, with the call answered, when start-up managed
// none.
const JitGrantTable* access_grant(framework::Invocation& inv);
// The gate of a command that needs no more of the grant: true while the invocation's grant
// allows; otherwise false with the call answered ("Accès JIT expiré — <action words>.", or the
// framework's error when start-up managed no grant).
bool access_allowed(framework::Invocation& inv, std::string_view action_words);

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
