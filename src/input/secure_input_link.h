// The one connection to the supervisor's secure-desktop helper (the socket
// "TessalineProSecureInput" in the pipe folder): opened on the first secure-desktop event, the
// server proven to be the genuine supervisor, greeted with "TLI1" and the access-grant trailer,
// then one event frame of compact JSON per event, each answered by an 8-byte "TLIO" reply. The
// connection is kept for the events of one secure-desktop visit while the grant stays the same.
//
// Thread: the "hid-injection" worker. One lock guards the connection for a whole exchange.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "command/jit_grant.h"
#include "input/secure_input_router.h"
#include "platform/clock.h"
#include "platform/result.h"
#include "supervisor_pipe/jit_trailer.h"
#include "supervisor_pipe/pipe_stream.h"
#include "supervisor_pipe/socket_pipe.h"

namespace input {

inline constexpr std::string_view kHelperNotAuthenticatedText =
    "Helper d'entrée sécurisé non authentifié.";
inline constexpr std::string_view kSecureChannelTimeoutText =
    "Canal d'entrée sécurisé indisponible (délai dépassé).";

inline constexpr std::size_t kMaxHelloIdBytes = 128;
inline constexpr std::size_t kMaxHelloProofBytes = 512;
inline constexpr std::size_t kMaxSecureEventBytes = 8192;

struct SecureInputLimits {
  std::chrono::milliseconds open{1500};
  std::chrono::milliseconds open_pause{5};
  std::chrono::milliseconds write{1500};
  std::chrono::milliseconds reply{1500};
  std::chrono::milliseconds text_reply{15000};
  // A connection is reused while fewer whole seconds than this have passed since its last
  // successful exchange.
  std::uint64_t reuse_seconds = 28;
};

// The compact JSON text of one message ({"Key":{"Text":{"text":"..."}}}, "ReleaseAll"); an error
// when the writer refuses it (text that is not UTF-8).
Result<std::string> secure_input_json(const SecureInputMessage& message);

// "TLI1" followed by the access-grant trailer of the hello key.
std::string secure_input_hello(const supervisor_pipe::JitTrailer& key);

// The helper's answer to the hello or to an event frame: exactly 8 bytes read, "TLIO" and a
// status of 0 (little-endian). Another magic, another status, a failed read or a stream that ends
// first is the secure-desktop refusal.
Result<void> read_secure_input_reply(supervisor_pipe::PipeStream& stream);

// What the program knows of the process at the other end of the socket.
struct SecureInputServerFacts {
  std::optional<uid_t> socket_owner;      // owner of the socket file
  std::optional<std::string> image;       // the server's /proc/PID/exe
  std::optional<std::string> expected_image;
  bool session_readable = false;          // the server's logind session could be asked about
  std::optional<std::string> session;     // the server's logind session; none for a service
  std::optional<std::string> own_session;
};

// Every test must hold: the socket file belongs to `server_uid` (the peer's uid, which is its
// integrity band, was checked by the connector); both images are known and equal after
// normalisation; the server's session, when it has one, is ours.
bool secure_input_server_genuine(const SecureInputServerFacts& facts, uid_t server_uid);

// Where the helper must be and who runs it.
struct SecureInputServer {
  supervisor_pipe::SocketPipeOptions pipes;
  // `tlp-supervisor` in the folder of our own executable; nothing when ours cannot be read.
  std::optional<std::string> expected_image;
  std::optional<std::string> own_session;
};

// The pipe folder and uid of the environment, the supervisor beside our executable, our logind
// session.
SecureInputServer secure_input_server_from_environment();

// The hello key of the access grant as armed, with a fresh request ID when it names a session;
// all empty without an armed grant.
supervisor_pipe::JitTrailer secure_input_hello_key(const command::JitGrantTable& grant);

class SocketSecureInputLink final : public SecureInputLink {
 public:
  // `clock`'s uptime paces the open loop and the reuse rule; it must outlive the link.
  SocketSecureInputLink(SecureInputServer server, Clock& clock,
                        std::function<supervisor_pipe::JitTrailer()> hello_key,
                        SecureInputLimits limits = {});

  RouteOutcome deliver(const SecureInputMessage& message) override;
  void close() override;
  void release_all() override;

 private:
  struct Connection {
    supervisor_pipe::JitTrailer key;
    std::uint64_t last_success_ms = 0;
    std::unique_ptr<supervisor_pipe::PipeStream> stream;
  };

  bool reusable(const supervisor_pipe::JitTrailer& key);
  Result<std::unique_ptr<supervisor_pipe::PipeStream>> open_socket();
  Result<void> authenticate(const supervisor_pipe::PipeStream& stream);
  Result<void> open_connection(supervisor_pipe::JitTrailer key);
  Result<void> send_event(Connection& connection, const SecureInputMessage& message);
  Result<void> write_frame(supervisor_pipe::PipeStream& stream, std::string_view frame);
  Result<void> read_reply(supervisor_pipe::PipeStream& stream, std::chrono::milliseconds limit);

  SecureInputServer server_;
  Clock& clock_;
  std::function<supervisor_pipe::JitTrailer()> hello_key_;
  SecureInputLimits limits_;
  std::mutex mu_;
  std::optional<Connection> connection_;
};

}  // namespace input
