#include "input/secure_input_link.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/json_codec.h"
#include "platform/login_session.h"
#include "supervisor_pipe/image_path.h"
#include "supervisor_pipe/request_trailer.h"
#include "supervisor_pipe/supervisor_names.h"

namespace input {
namespace {

constexpr std::string_view kHelloMagic = "TLI1";
constexpr std::string_view kReplyMagic = "TLIO";
constexpr std::size_t kReplyBytes = 8;

std::unexpected<Error> refused() {
  return fail(std::string(kSecureDesktopRefusal));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

jsonio::Json message_json(const SecureInputMessage& message) {
  if (const auto* mouse = std::get_if<MouseEvent>(&message)) {
    return jsonio::Json{{"Mouse", jsonio::write(*mouse)}};
  }
  if (const auto* key = std::get_if<KeyboardEvent>(&message)) {
    return jsonio::Json{{"Key", jsonio::write(*key)}};
  }
  return jsonio::Json("ReleaseAll");
}

bool is_text(const SecureInputMessage& message) {
  const auto* key = std::get_if<KeyboardEvent>(&message);
  return key != nullptr && std::holds_alternative<Text>(*key);
}

std::optional<uid_t> socket_owner(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return st.st_uid;
}

}  // namespace

Result<std::string> secure_input_json(const SecureInputMessage& message) {
  try {
    return message_json(message).dump(-1, ' ', false, jsonio::Json::error_handler_t::strict);
  } catch (const jsonio::Json::exception&) {
    return refused();
  }
}

std::string secure_input_hello(const supervisor_pipe::JitTrailer& key) {
  std::string hello(kHelloMagic);
  supervisor_pipe::write_jit_grant_trailer(hello, key);
  return hello;
}

Result<void> read_secure_input_reply(supervisor_pipe::PipeStream& stream) {
  std::array<char, kReplyBytes> reply{};
  std::size_t have = 0;
  while (have < reply.size()) {
    auto n = stream.read_some(reply.data() + have, reply.size() - have);
    if (!n || *n == 0) return refused();
    have += *n;
  }
  if (std::string_view(reply.data(), 4) != kReplyMagic) return refused();
  std::uint32_t status = 0;
  for (int i = 0; i < 4; ++i) {
    status |= static_cast<std::uint32_t>(static_cast<unsigned char>(reply[4 + i])) << (8 * i);
  }
  if (status != 0) return refused();
  return {};
}

bool secure_input_server_genuine(const SecureInputServerFacts& facts, uid_t server_uid) {
  if (facts.socket_owner != server_uid) return false;
  if (!facts.image || !facts.expected_image) return false;
  const std::string image = supervisor_pipe::normalize_image_path(*facts.image);
  if (image.empty() || image != supervisor_pipe::normalize_image_path(*facts.expected_image))
    return false;
  if (!facts.session_readable) return false;
  return !facts.session || facts.session == facts.own_session;
}

SecureInputServer secure_input_server_from_environment() {
  SecureInputServer server;
  server.pipes = supervisor_pipe::socket_pipe_options_from_environment();
  std::error_code ec;
  const auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !own.empty()) {
    server.expected_image = (own.parent_path() / supervisor_pipe::kExecutable).string();
  }
  server.own_session = own_login_session_id();
  return server;
}

supervisor_pipe::JitTrailer secure_input_hello_key(const command::JitGrantTable& grant) {
  const std::optional<command::JitGrant> armed = grant.current();
  if (!armed) return {};
  return supervisor_pipe::prepare_jit_trailer(armed->session_id, armed->proof, armed->expires_at_ms,
                                              [&grant] { return grant.next_request_id(); });
}

SocketSecureInputLink::SocketSecureInputLink(SecureInputServer server, Clock& clock,
                                             std::function<supervisor_pipe::JitTrailer()> hello_key,
                                             SecureInputLimits limits)
    : server_(std::move(server)),
      clock_(clock),
      hello_key_(std::move(hello_key)),
      limits_(limits) {}

RouteOutcome SocketSecureInputLink::deliver(const SecureInputMessage& message) {
  std::lock_guard lock(mu_);
  // Drawn for every event, even when the connection is then reused.
  supervisor_pipe::JitTrailer key = hello_key_();
  if (!reusable(key)) {
    connection_.reset();
    if (auto opened = open_connection(std::move(key)); !opened) {
      return RouteOutcome::refused(opened.error().text);
    }
  }
  if (auto sent = send_event(*connection_, message); !sent) {
    connection_.reset();
    return RouteOutcome::refused(sent.error().text);
  }
  return RouteOutcome::delivered();
}

void SocketSecureInputLink::close() {
  std::lock_guard lock(mu_);
  connection_.reset();
}

void SocketSecureInputLink::release_all() {
  std::lock_guard lock(mu_);
  std::optional<Connection> taken = std::exchange(connection_, std::nullopt);
  if (!taken) return;
  // The helper may already be gone; the connection is closed either way.
  (void)send_event(*taken, ReleaseAll{});
}

bool SocketSecureInputLink::reusable(const supervisor_pipe::JitTrailer& key) {
  if (!connection_) return false;
  const std::uint64_t now = clock_.uptime_ms();
  const std::uint64_t elapsed =
      now >= connection_->last_success_ms ? now - connection_->last_success_ms : 0;
  if (elapsed / 1000 >= limits_.reuse_seconds) return false;
  const supervisor_pipe::JitTrailer& held = connection_->key;
  return held.session_id == key.session_id && held.expires_at_ms == key.expires_at_ms &&
         held.proof == key.proof;
}

Result<std::unique_ptr<supervisor_pipe::PipeStream>> SocketSecureInputLink::open_socket() {
  supervisor_pipe::SocketPipeConnector connector(server_.pipes, clock_);
  const std::uint64_t deadline = clock_.uptime_ms() + limits_.open.count();
  for (;;) {
    auto stream = connector.connect(supervisor_pipe::kSecureInputPipe, limits_.write);
    if (stream) return stream;
    const int code = stream.error().code;
    // An unsafe folder or a server of another uid: someone else holds the name.
    if (code == EPERM) return fail(std::string(kHelperNotAuthenticatedText));
    const bool retry = code == ENOENT || code == ECONNREFUSED || code == EAGAIN;
    if (!retry || clock_.uptime_ms() >= deadline) {
      return fail(std::string(kHelperUnavailableText));
    }
    clock_.sleep_for(limits_.open_pause);
  }
}

Result<void> SocketSecureInputLink::authenticate(const supervisor_pipe::PipeStream& stream) {
  SecureInputServerFacts facts;
  facts.socket_owner = socket_owner(server_.pipes.folder / supervisor_pipe::kSecureInputPipe);
  facts.expected_image = server_.expected_image;
  facts.own_session = server_.own_session;
  if (const auto pid = stream.server_process_id(); pid && *pid != 0) {
    facts.image = supervisor_pipe::query_process_image_path(*pid);
    if (auto session = login_session_of_process(static_cast<pid_t>(*pid))) {
      facts.session_readable = true;
      facts.session = std::move(*session);
    }
  }
  if (!secure_input_server_genuine(facts, server_.pipes.server_uid)) {
    return fail(std::string(kHelperNotAuthenticatedText));
  }
  return {};
}

Result<void> SocketSecureInputLink::open_connection(supervisor_pipe::JitTrailer key) {
  auto stream = open_socket();
  if (!stream) return std::unexpected(stream.error());
  if (auto genuine = authenticate(**stream); !genuine) return genuine;
  if (key.session_id.size() > kMaxHelloIdBytes || key.request_id.size() > kMaxHelloIdBytes ||
      key.proof.size() > kMaxHelloProofBytes) {
    return refused();
  }
  if (auto written = write_frame(**stream, secure_input_hello(key)); !written) return written;
  if (auto reply = read_reply(**stream, limits_.reply); !reply) return reply;
  connection_ = Connection{std::move(key), clock_.uptime_ms(), std::move(*stream)};
  return {};
}

Result<void> SocketSecureInputLink::send_event(Connection& connection,
                                               const SecureInputMessage& message) {
  if (const auto* key = std::get_if<KeyboardEvent>(&message)) {
    if (auto valid = validate_secure_key_event(*key); !valid) return valid;
  }
  auto json = secure_input_json(message);
  if (!json) return std::unexpected(json.error());
  if (json->size() > kMaxSecureEventBytes) return refused();
  std::string frame;
  frame.reserve(json->size() + 4);
  put_u32(frame, static_cast<std::uint32_t>(json->size()));
  frame += *json;
  if (auto written = write_frame(*connection.stream, frame); !written) return written;
  const auto limit = is_text(message) ? limits_.text_reply : limits_.reply;
  if (auto reply = read_reply(*connection.stream, limit); !reply) return reply;
  connection.last_success_ms = clock_.uptime_ms();
  return {};
}

Result<void> SocketSecureInputLink::write_frame(supervisor_pipe::PipeStream& stream,
                                                std::string_view frame) {
  stream.restart_time_limit(limits_.write);
  while (!frame.empty()) {
    auto n = stream.write_some(frame);
    if (!n) {
      if (n.error().code == ETIMEDOUT) return fail(std::string(kSecureChannelTimeoutText));
      return refused();
    }
    if (*n == 0) return refused();
    frame.remove_prefix(*n);
  }
  return {};
}

Result<void> SocketSecureInputLink::read_reply(supervisor_pipe::PipeStream& stream,
                                               std::chrono::milliseconds limit) {
  stream.restart_time_limit(limit);
  return read_secure_input_reply(stream);
}

}  // namespace input
