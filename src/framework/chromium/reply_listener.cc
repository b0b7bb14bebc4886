#include "framework/chromium/reply_listener.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "framework/app_core.h"
#include "platform/log.h"

namespace framework {
namespace {

constexpr std::string_view kLog = "tessaline_pro::framework";
constexpr std::string_view kReplyPath = "/reply/";
// Chromium opens at most six connections to one host; the rest is room for its retries.
constexpr unsigned kConnectionLimit = 32;
constexpr unsigned kConnectionTimeoutS = 30;

// Marks a request whose headers were seen; its body (the call's own, sent along) is skipped.
int g_request_seen;

MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response) {
  const MHD_Result r = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return r;
}

MHD_Result nothing(MHD_Connection* connection) {
  return queue(connection, MHD_HTTP_NOT_FOUND,
               MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT));
}

void release_bytes(void* held) { delete static_cast<std::shared_ptr<const Bytes>*>(held); }

}  // namespace

struct ReplyListener::Callbacks {
  static MHD_Result on_request(void* self, MHD_Connection* connection, const char* url,
                               const char* /*method*/, const char* /*version*/,
                               const char* /*upload_data*/, std::size_t* upload_data_size,
                               void** request_state) {
    if (*request_state == nullptr) {
      *request_state = &g_request_seen;
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      *upload_data_size = 0;
      return MHD_YES;
    }
    return static_cast<ReplyListener*>(self)->answer(connection, url) ? MHD_YES : MHD_NO;
  }

  static void log_error(void* /*self*/, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message(text);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    hostlog::warn(kLog, "écouteur des réponses binaires : {}", message);
  }
};

ReplyListener::ReplyListener(std::string origin, Clock& clock)
    : origin_(std::move(origin)), key_(random_call_key()), clock_(clock) {}

Result<std::unique_ptr<ReplyListener>> ReplyListener::start(std::string origin, Clock& clock) {
  std::unique_ptr<ReplyListener> listener(new ReplyListener(std::move(origin), clock));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  listener->daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
      &Callbacks::on_request, listener.get(), MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::log_error,
      nullptr, MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT,
      kConnectionTimeoutS, MHD_OPTION_END);
  if (listener->daemon_ == nullptr) {
    return fail("l'écouteur des réponses binaires ne démarre pas sur 127.0.0.1");
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(listener->daemon_, MHD_DAEMON_INFO_BIND_PORT);
  if (info == nullptr || info->port == 0) {
    return fail("l'écouteur des réponses binaires n'a pas de port");
  }
  listener->port_ = info->port;
  return listener;
}

ReplyListener::~ReplyListener() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

std::string ReplyListener::offer(Bytes bytes) {
  std::string ticket = random_call_key();
  const std::uint64_t now = clock_.uptime_ms();
  {
    std::lock_guard lock(mutex_);
    forget_expired(now);
    offers_[ticket] = Offer{std::make_shared<const Bytes>(std::move(bytes)),
                            now + std::chrono::milliseconds(kTicketLifetime).count()};
  }
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(kReplyPath) + ticket +
         "?k=" + key_;
}

std::uint64_t ReplyListener::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

void ReplyListener::forget_expired(std::uint64_t now_ms) {
  std::erase_if(offers_, [now_ms](const auto& entry) { return entry.second.expires_ms <= now_ms; });
}

std::shared_ptr<const Bytes> ReplyListener::take(const std::string& ticket) {
  std::lock_guard lock(mutex_);
  forget_expired(clock_.uptime_ms());
  auto it = offers_.find(ticket);
  if (it == offers_.end()) return nullptr;
  auto bytes = std::move(it->second.bytes);
  offers_.erase(it);
  ++served_;
  return bytes;
}

bool ReplyListener::answer(MHD_Connection* connection, const char* url) {
  const char* key = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "k");
  const char* origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin");
  const std::string_view path(url);
  // The key first, compared in constant time; the ticket is looked at only for a caller that
  // holds it and comes from the application's pages.
  if (key == nullptr || !same_key(key, key_) || origin == nullptr || origin != origin_ ||
      !path.starts_with(kReplyPath)) {
    return nothing(connection) == MHD_YES;
  }
  auto bytes = take(std::string(path.substr(kReplyPath.size())));
  if (!bytes) return nothing(connection) == MHD_YES;
  const std::size_t size = bytes->size();
  void* data = size == 0 ? nullptr : const_cast<std::uint8_t*>(bytes->data());
  auto* held = new std::shared_ptr<const Bytes>(std::move(bytes));
  MHD_Response* response =
      MHD_create_response_from_buffer_with_free_callback_cls(size, data, &release_bytes, held);
  if (response == nullptr) {
    release_bytes(held);
    return false;
  }
  MHD_add_response_header(response, "Content-Type", "application/octet-stream");
  MHD_add_response_header(response, "Access-Control-Allow-Origin", origin_.c_str());
  MHD_add_response_header(response, "Cache-Control", "no-store");
  return queue(connection, MHD_HTTP_OK, response) == MHD_YES;
}

}  // namespace framework
