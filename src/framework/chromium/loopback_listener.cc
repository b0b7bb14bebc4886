#include "framework/chromium/loopback_listener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "framework/app_core.h"
#include "platform/log.h"
#include "platform/loopback_peer.h"
#include "platform/serving_thread.h"

namespace framework {
namespace {

constexpr std::string_view kLog = "tessaline_pro::framework";
constexpr std::string_view kReplyPath = "/reply/";
constexpr std::string_view kIntakePath = "/intake/";
constexpr std::string_view kCallsPath = "/calls/";
// An idle connection (a request begun and left, a keep-alive nobody uses) goes after this; the
// browser opens a new one when it needs it.
constexpr unsigned kConnectionTimeoutS = 10;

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

void release_bytes(void* held) {
  delete static_cast<std::shared_ptr<const Bytes>*>(held);
}

// The answer to an intake body: taken (204), or refused with the text the page reads (400, or
// 503 when the page is to post it again later).
bool answer_intake(MHD_Connection* connection, const std::string& origin,
                   const std::optional<std::string>& refusal,
                   unsigned refused = MHD_HTTP_BAD_REQUEST) {
  MHD_Response* response =
      refusal ? MHD_create_response_from_buffer(refusal->size(), const_cast<char*>(refusal->data()),
                                                MHD_RESPMEM_MUST_COPY)
              : MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return false;
  if (refusal) MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
  MHD_add_response_header(response, "Access-Control-Allow-Origin", origin.c_str());
  MHD_add_response_header(response, "Cache-Control", "no-store");
  return queue(connection, refusal ? refused : MHD_HTTP_NO_CONTENT, response) == MHD_YES;
}

std::optional<std::uint64_t> parse_offset(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view view(text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return value;
}

}  // namespace

// Its fields are guarded by Suspended::mutex.
struct LoopbackListener::Taking {
  bool ended = false;      // the handler said how
  bool suspended = false;  // the connection waits for the end
  std::optional<std::string> refusal;
};

// Its mutex is taken after the listener's own when both are held.
struct LoopbackListener::Suspended {
  std::mutex mutex;
  bool stopping = false;  // no connection is suspended any more
  // The bodies with their handlers whose taking has not ended, by destination (none at 0).
  std::map<IntakeDestination, std::size_t> writing;
  // Suspended and not yet resumed: each is resumed once, by the end of its body's taking or by
  // the listener's stop.
  std::set<MHD_Connection*> connections;
};

// Why `destination` takes no body now, or none when it does; suspended.mutex held.
std::optional<std::string> LoopbackListener::busy_text(const Suspended& suspended,
                                                       IntakeDestination destination) {
  const auto it = suspended.writing.find(destination);
  if (it == suspended.writing.end() || it->second < kBodiesPerDestination) return std::nullopt;
  return fmt::format("Envoi différé : {} envois attendent déjà l'écriture sur ce disque, réessayez",
                     it->second);
}

struct LoopbackListener::IntakeRequest {
  std::string ticket;
  std::optional<std::uint64_t> at;  // none when the request gave no valid offset
  Bytes body;
  bool too_large = false;
  std::size_t size = 0;            // bytes sent, kept or not
  std::shared_ptr<Taking> taking;  // once the body went to the handler
  bool settled = false;            // the intake's record knows how the taking ended
};

struct LoopbackListener::Callbacks {
  static MHD_Result on_request(void* self, MHD_Connection* connection, const char* url,
                               const char* method, const char* /*version*/, const char* upload_data,
                               std::size_t* upload_data_size, void** request_state) {
    const platform::ServingMark serving("the loopback listener's requests");
    auto* listener = static_cast<LoopbackListener*>(self);
    if (*request_state == nullptr) {
      std::unique_ptr<IntakeRequest> intake;
      if (std::string_view(method) == "POST" && std::string_view(url).starts_with(kIntakePath)) {
        intake = listener->intake_request(connection, url);
      }
      *request_state = intake ? static_cast<void*>(intake.release()) : &g_request_seen;
      listener->guard_phase(connection, Guarded::Phase::Body);
      return MHD_YES;
    }
    auto* intake =
        *request_state == &g_request_seen ? nullptr : static_cast<IntakeRequest*>(*request_state);
    if (*upload_data_size != 0) {
      listener->guard_received(connection, *upload_data_size);
      if (intake != nullptr) {
        intake->size += *upload_data_size;
        if (intake->size > kMaxIntakeBody) {
          intake->too_large = true;
          Bytes().swap(intake->body);
        } else {
          intake->body.insert(intake->body.end(), upload_data, upload_data + *upload_data_size);
        }
      }
      *upload_data_size = 0;
      return MHD_YES;
    }
    listener->guard_phase(connection, Guarded::Phase::Answering);
    // The roads' door serves their upgrades alone, the other door everything else.
    const Guarded* g = guarded_of(connection);
    const bool road_door = g != nullptr && g->door == kRoads;
    const bool road_request =
        std::string_view(method) == "GET" && std::string_view(url).starts_with(kCallsPath);
    if (road_door != road_request) return nothing(connection);
    if (intake != nullptr) return listener->take_body(connection, *intake) ? MHD_YES : MHD_NO;
    if (road_request) return listener->upgrade_to_call_road(connection, url) ? MHD_YES : MHD_NO;
    if (std::string_view(method) == "GET" && std::string_view(url).starts_with(kIntakePath)) {
      return listener->answer_room(connection, url) ? MHD_YES : MHD_NO;
    }
    return listener->answer(connection, url) ? MHD_YES : MHD_NO;
  }

  static void on_completed(void* self, MHD_Connection* connection, void** request_state,
                           MHD_RequestTerminationCode /*code*/) {
    if (*request_state != nullptr && *request_state != &g_request_seen) {
      std::unique_ptr<IntakeRequest> intake(static_cast<IntakeRequest*>(*request_state));
      // A body taken whose answer could not go (its client gone) still moves the intake on.
      if (intake->taking) (void)static_cast<LoopbackListener*>(self)->settle(*intake);
    }
    *request_state = nullptr;
    // The connection waits for its next request's headers (a road stays a road).
    static_cast<LoopbackListener*>(self)->guard_phase(connection, Guarded::Phase::Headers);
  }

  static void on_connection(void* self, MHD_Connection* connection, void** context,
                            MHD_ConnectionNotificationCode code) {
    auto* listener = static_cast<LoopbackListener*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      listener->guard_started(connection, context);
    } else {
      listener->guard_closed(context);
    }
  }

  // The connection is the page's now: handed to the road bound to the ticket's window.
  struct Upgrade {
    std::weak_ptr<CallRoad> road;
    std::string label;
    std::uint64_t page = 0;
  };
  static void on_upgraded(void* cls, MHD_Connection* /*connection*/, void* /*request_state*/,
                          const char* extra_in, std::size_t extra_in_size, MHD_socket sock,
                          MHD_UpgradeResponseHandle* urh) {
    std::unique_ptr<Upgrade> upgrade(static_cast<Upgrade*>(cls));
    auto road = upgrade->road.lock();
    if (!road) {
      MHD_upgrade_action(urh, MHD_UPGRADE_ACTION_CLOSE);
      return;
    }
    road->serve(sock, std::string(extra_in != nullptr ? extra_in : "", extra_in_size), urh,
                std::move(upgrade->label), upgrade->page);
  }

  // Any local program can make the library complain: its lines go through the throttle.
  static void log_error(void* self, const char* format, va_list args) {
    const auto count = static_cast<LoopbackListener*>(self)->library_lines_.occurred();
    if (!count) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message(text);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    if (*count == 1) {
      hostlog::warn(kLog, "écouteur des réponses binaires : {}", message);
    } else {
      hostlog::warn(kLog,
                    "écouteur des réponses binaires : {} (et {} autres depuis la ligne précédente)",
                    message, *count - 1);
    }
  }
};

LoopbackListener::LoopbackListener(std::string origin, Clock& clock)
    : origin_(std::move(origin)),
      key_(random_call_key()),
      clock_(clock),
      contest_lines_(std::chrono::minutes(1), clock),
      library_lines_(std::chrono::minutes(1), clock),
      suspended_(std::make_shared<Suspended>()),
      guard_lines_(std::chrono::minutes(1), clock) {}

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::start(std::string origin, Clock& clock) {
  std::unique_ptr<LoopbackListener> listener(new LoopbackListener(std::move(origin), clock));
  for (const Door door : {kShared, kRoads}) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return fail(fmt::format("l'écouteur des réponses binaires ne démarre pas sur 127.0.0.1 ({})",
                              std::strerror(errno)));
    }
    (door == kShared ? listener->port_ : listener->road_port_) = ntohs(address.sin_port);
    listener->doors_[door] = std::move(fd);
  }
  listener->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!listener->wake_) return fail("l'écouteur des réponses binaires n'a pas d'eventfd");
  // Poll, not epoll: in epoll mode the library leaves a connection whose peer closed in the middle
  // of its headers open until the time-out, so a few dozen half requests would fill every slot.
  // The connections come from the accepting thread, which keeps to the doors' slots; the
  // library's own bound only leaves room for the closed ones it has yet to clean up.
  listener->daemon_ = MHD_start_daemon(
      MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_ALLOW_UPGRADE |
          MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME,
      0, nullptr, nullptr, &Callbacks::on_request, listener.get(),
      MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::log_error, listener.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::on_completed, listener.get(),
      MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::on_connection, listener.get(),
      MHD_OPTION_CONNECTION_LIMIT, 2 * (kConnectionLimit + kRoadLimit),
      MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutS, MHD_OPTION_END);
  if (listener->daemon_ == nullptr) {
    return fail("l'écouteur des réponses binaires ne démarre pas sur 127.0.0.1");
  }
  LoopbackListener* held = listener.get();
  listener->guard_thread_ =
      NamedThread("loopback-guard", [held](std::stop_token stop) { held->guard(stop); });
  listener->accept_thread_ =
      NamedThread("loopback-accept", [held](std::stop_token stop) { held->accept_loop(stop); });
  return listener;
}

LoopbackListener::~LoopbackListener() {
  if (accept_thread_.joinable()) {
    accept_thread_.request_stop();
    wake_acceptor();
    accept_thread_.join();
  }
  if (guard_thread_.joinable()) {
    guard_thread_.request_stop();
    guard_thread_.join();
  }
  {
    // The library must not stop with a connection suspended: those whose body is still being
    // written are resumed, and closed unanswered.
    std::lock_guard lock(suspended_->mutex);
    suspended_->stopping = true;
    for (MHD_Connection* connection : suspended_->connections) MHD_resume_connection(connection);
    suspended_->connections.clear();
  }
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

void LoopbackListener::wake_acceptor() {
  const std::uint64_t one = 1;
  if (wake_) (void)!::write(wake_.get(), &one, sizeof one);
}

bool LoopbackListener::contested() const {
  return clock_.uptime_ms() < contested_until_ms_.load();
}

void LoopbackListener::on_stalled_assets(std::function<void(std::vector<std::string>)> stalled) {
  std::lock_guard lock(mutex_);
  stalled_ = std::move(stalled);
}

void LoopbackListener::accept_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[3] = {{doors_[kShared].get(), POLLIN, 0},
                     {doors_[kRoads].get(), POLLIN, 0},
                     {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      hostlog::warn(kLog, "écouteur des réponses binaires : attente des connexions impossible ({})",
                    std::strerror(errno));
      return;
    }
    if (fds[2].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
    }
    if (stop.stop_requested()) return;
    for (const Door door : {kShared, kRoads}) {
      if (fds[door].revents & POLLIN) take_in(door);
      hand_over(door);
    }
  }
}

void LoopbackListener::take_in(Door door) {
  const std::uint16_t local = door == kShared ? port_.load() : road_port_.load();
  // A bounded round, so that the other door and the hand-over get their turn during a flood.
  for (int round = 0; round < 256; ++round) {
    Waiting w;
    socklen_t length = sizeof w.from;
    w.fd = UniqueFd(::accept4(doors_[door].get(), reinterpret_cast<sockaddr*>(&w.from), &length,
                              SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!w.fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none left (or the system is out of descriptors: the next round tries again)
    }
    const auto uid = w.from.sin_family == AF_INET
                         ? loopback_peer_uid(ntohl(w.from.sin_addr.s_addr), ntohs(w.from.sin_port),
                                             INADDR_LOOPBACK, local)
                         : std::nullopt;
    if (!uid || *uid != ::geteuid()) {
      // Reset, not closed: nothing of it lingers on this side. A peer no longer connected (a
      // request its client gave up) says nothing of who it was: only another account's connection
      // contests the listener.
      const linger abort{1, 0};
      (void)::setsockopt(w.fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      if (!uid) continue;
      contested_until_ms_ = clock_.uptime_ms() + std::chrono::milliseconds(kContestedFor).count();
      if (const auto count = contest_lines_.occurred()) {
        hostlog::warn(kLog,
                      "écouteur des réponses binaires : connexion du compte {} refusée ; les "
                      "octets des pages passent par DevTools pendant {} s{}",
                      *uid, kContestedFor.count(),
                      *count > 1 ? fmt::format(" ({} fois depuis la ligne précédente)", *count)
                                 : std::string());
      }
      continue;
    }
    auto& queue = waiting_[door];
    // The oldest has waited longest: its client is the likeliest to have given up.
    if (queue.size() >= kWaitingLimit) queue.pop_front();
    queue.push_back(std::move(w));
  }
}

std::size_t LoopbackListener::taken(Door door) const {
  std::size_t count = handed_[door];
  for (const Guarded* g : guarded_) {
    // One the guard has shut down is as good as gone, though the library closes it later.
    if (g->door == door && !g->dropped) ++count;
  }
  return count;
}

void LoopbackListener::hand_over(Door door) {
  const std::size_t limit = door == kShared ? kConnectionLimit : kRoadLimit;
  auto& queue = waiting_[door];
  while (!queue.empty()) {
    {
      std::lock_guard lock(guard_mutex_);
      if (taken(door) >= limit) return;
      ++handed_[door];
    }
    Waiting w = std::move(queue.front());
    queue.pop_front();
    if (MHD_add_connection(daemon_, w.fd.release(), reinterpret_cast<const sockaddr*>(&w.from),
                           sizeof w.from) != MHD_YES) {
      std::lock_guard lock(guard_mutex_);
      --handed_[door];
    }
  }
}

void LoopbackListener::guard_started(MHD_Connection* connection, void** context) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  auto* g = new Guarded;
  g->fd = info != nullptr ? info->connect_fd : -1;
  g->since_ms = clock_.uptime_ms();
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (g->fd >= 0 && ::getsockname(g->fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      ntohs(local.sin_port) == road_port_.load()) {
    g->door = kRoads;
  }
  *context = g;
  std::lock_guard lock(guard_mutex_);
  if (handed_[g->door] > 0) --handed_[g->door];
  guarded_.insert(g);
}

void LoopbackListener::guard_closed(void** context) {
  auto* g = static_cast<Guarded*>(*context);
  *context = nullptr;
  if (g == nullptr) return;
  {
    // The library closes the socket after this: the guard never shuts down a number reused.
    std::lock_guard lock(guard_mutex_);
    guarded_.erase(g);
  }
  delete g;
  wake_acceptor();  // a slot freed
}

LoopbackListener::Guarded* LoopbackListener::guarded_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<Guarded*>(info->socket_context) : nullptr;
}

void LoopbackListener::guard_phase(MHD_Connection* connection, Guarded::Phase phase) {
  Guarded* g = guarded_of(connection);
  if (g == nullptr) return;
  const std::uint64_t now = clock_.uptime_ms();
  std::lock_guard lock(guard_mutex_);
  if (g->phase == Guarded::Phase::Road || g->phase == phase) return;
  g->phase = phase;
  g->since_ms = now;
  g->received = 0;
}

void LoopbackListener::guard_received(MHD_Connection* connection, std::size_t bytes) {
  Guarded* g = guarded_of(connection);
  if (g == nullptr) return;
  std::lock_guard lock(guard_mutex_);
  g->received += bytes;
}

void LoopbackListener::guard(std::stop_token stop) {
  std::mutex wait_mutex;
  std::condition_variable_any tick;
  const auto header_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kHeaderDeadline).count());
  const auto grace_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kBodyGrace).count());
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(wait_mutex);
      tick.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
    }
    if (stop.stop_requested()) return;
    const std::uint64_t now = clock_.uptime_ms();
    if (contested()) take_back_stalled(now);
    if (auto road = [this] {
          std::lock_guard lock(mutex_);
          return road_.lock();
        }()) {
      road->renew_unclaimed(now);
    }
    // A dropped connection counts no more: those waiting may have its slot.
    bool dropped = false;
    std::size_t headers = 0;
    std::size_t bodies = 0;
    {
      std::lock_guard lock(guard_mutex_);
      for (Guarded* g : guarded_) {
        if (g->dropped || now < g->since_ms) continue;
        const std::uint64_t spent = now - g->since_ms;
        bool late = false;
        if (g->phase == Guarded::Phase::Headers) {
          late = spent > header_ms;
          headers += late;
        } else if (g->phase == Guarded::Phase::Body) {
          late = spent > grace_ms + g->received * 1000 / kMinBodyPace;
          bodies += late;
        }
        if (late && g->fd >= 0) {
          // The library sees the connection end and closes it on its own thread.
          (void)::shutdown(g->fd, SHUT_RDWR);
          g->dropped = true;
          dropped = true;
        }
      }
    }
    if (dropped) wake_acceptor();
    if (headers + bodies == 0) continue;
    if (const auto count = guard_lines_.occurred()) {
      hostlog::warn(kLog,
                    "écouteur des réponses binaires : {} connexion(s) aux en-têtes trop lents et {} "
                    "au corps trop lent fermée(s){}",
                    headers, bodies,
                    *count > 1 ? fmt::format(" ({} fois depuis la ligne précédente)", *count)
                               : std::string());
    }
  }
}

std::string LoopbackListener::offer(Bytes bytes) {
  return keep(Offer{std::make_shared<const Bytes>(std::move(bytes)), 0, false, {}, {}, 0});
}

std::string LoopbackListener::offer_asset(std::shared_ptr<const Bytes> bytes,
                                          std::vector<std::pair<std::string, std::string>> headers,
                                          std::string holder) {
  return keep(Offer{std::move(bytes), 0, true, std::move(headers), std::move(holder), 0});
}

void LoopbackListener::take_back_stalled(std::uint64_t now_ms) {
  const auto patience = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kAssetPatience).count());
  std::set<std::string> holders;
  std::function<void(std::vector<std::string>)> stalled;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(offers_, [&](const auto& entry) {
      const Offer& o = entry.second;
      if (!o.asset || o.offered_ms + patience > now_ms) return false;
      holders.insert(o.holder);
      return true;
    });
    stalled = stalled_;
  }
  if (holders.empty()) return;
  hostlog::warn(kLog,
                "écouteur des réponses binaires : un autre compte s'y présente et {} page(s) "
                "attendent encore leurs fichiers : elles sont rechargées",
                holders.size());
  if (stalled) stalled(std::vector<std::string>(holders.begin(), holders.end()));
}

std::string LoopbackListener::keep(Offer offer) {
  std::string ticket = random_call_key();
  const std::uint64_t now = clock_.uptime_ms();
  offer.offered_ms = now;
  offer.expires_ms = now + std::chrono::milliseconds(kTicketLifetime).count();
  {
    std::lock_guard lock(mutex_);
    forget_expired(now);
    offers_[ticket] = std::move(offer);
  }
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(kReplyPath) + ticket +
         "?k=" + key_;
}

std::uint64_t LoopbackListener::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

std::string LoopbackListener::open_intake(std::string owner, IntakeDestination destination,
                                          IntakeHandler take) {
  std::string ticket = random_call_key();
  std::string address =
      "http://127.0.0.1:" + std::to_string(port_) + std::string(kIntakePath) + key_ + "/" + ticket;
  std::lock_guard lock(mutex_);
  intakes_[std::move(ticket)] =
      Intake{std::move(owner), destination, std::make_shared<IntakeHandler>(std::move(take)), 0};
  return address;
}

void LoopbackListener::close_intake(const std::string& address) {
  const auto at = address.rfind(kIntakePath);
  if (at == std::string::npos) return;
  const auto slash = address.rfind('/');
  std::lock_guard lock(mutex_);
  intakes_.erase(address.substr(slash + 1));
}

void LoopbackListener::close_intakes_of(const std::string& owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(intakes_, [&owner](const auto& entry) { return entry.second.owner == owner; });
}

std::optional<std::string> LoopbackListener::intake_ticket(MHD_Connection* connection,
                                                           const char* url) {
  const char* origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin");
  // "/intake/<key>/<ticket>": the key first, compared in constant time, as on the reply road.
  const std::string_view path = std::string_view(url).substr(kIntakePath.size());
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || !same_key(path.substr(0, slash), key_)) {
    return std::nullopt;
  }
  if (origin == nullptr || origin != origin_) return std::nullopt;
  std::string ticket(path.substr(slash + 1));
  std::lock_guard lock(mutex_);
  if (intakes_.find(ticket) == intakes_.end()) return std::nullopt;
  return ticket;
}

bool LoopbackListener::answer_room(MHD_Connection* connection, const char* url) {
  const auto ticket = intake_ticket(connection, url);
  if (!ticket) return nothing(connection) == MHD_YES;
  std::optional<std::string> busy;
  {
    std::lock_guard lock(mutex_);
    auto it = intakes_.find(*ticket);
    if (it == intakes_.end()) return nothing(connection) == MHD_YES;
    std::lock_guard writing(suspended_->mutex);
    busy = busy_text(*suspended_, it->second.destination);
  }
  return answer_intake(connection, origin_, busy, MHD_HTTP_SERVICE_UNAVAILABLE);
}

std::unique_ptr<LoopbackListener::IntakeRequest> LoopbackListener::intake_request(
    MHD_Connection* connection, const char* url) {
  auto ticket = intake_ticket(connection, url);
  if (!ticket) return nullptr;
  auto request = std::make_unique<IntakeRequest>();
  request->ticket = std::move(*ticket);
  request->at = parse_offset(MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "at"));
  return request;
}

bool LoopbackListener::take_body(MHD_Connection* connection, IntakeRequest& request) {
  if (request.taking) return answer_taken(connection, request);
  std::shared_ptr<IntakeHandler> take;
  std::optional<std::string> refusal;
  IntakeDestination destination = 0;
  bool busy = false;
  {
    std::lock_guard lock(mutex_);
    auto it = intakes_.find(request.ticket);
    // Closed while the body came.
    if (it == intakes_.end()) return nothing(connection) == MHD_YES;
    if (!request.at) {
      refusal = "Envoi refusé : position « at » absente ou invalide";
    } else if (request.too_large) {
      refusal = fmt::format("Envoi refusé : {} octets, au plus {} à la fois", request.size,
                            kMaxIntakeBody);
    } else if (it->second.taking) {
      refusal = "Envoi refusé : le précédent est encore en cours d'écriture";
    } else if (*request.at != it->second.next) {
      refusal = fmt::format("Envoi refusé : il commence à l'octet {}, attendu {}", *request.at,
                            it->second.next);
    } else {
      destination = it->second.destination;
      std::lock_guard writing(suspended_->mutex);
      refusal = busy_text(*suspended_, destination);
      busy = refusal.has_value();
      if (!busy) {
        ++suspended_->writing[destination];
        take = it->second.take;
        it->second.taking = true;
      }
    }
  }
  if (!take) {
    return answer_intake(connection, origin_, refusal,
                         busy ? MHD_HTTP_SERVICE_UNAVAILABLE : MHD_HTTP_BAD_REQUEST);
  }
  auto taking = std::make_shared<Taking>();
  request.taking = taking;
  (*take)(std::move(request.body),
          [suspended = suspended_, taking, connection, destination](Result<void> taken) {
            std::lock_guard lock(suspended->mutex);
            if (taking->ended) return;
            taking->ended = true;
            if (--suspended->writing[destination] == 0) suspended->writing.erase(destination);
            if (!taken) taking->refusal = taken.error().text;
            if (taking->suspended && suspended->connections.erase(connection) > 0) {
              MHD_resume_connection(connection);
            }
          });
  std::unique_lock lock(suspended_->mutex);
  if (taking->ended) {
    lock.unlock();
    return answer_taken(connection, request);
  }
  if (suspended_->stopping) return false;
  // Answered when resumed by the end of the taking: the library then calls on_request again.
  taking->suspended = true;
  suspended_->connections.insert(connection);
  MHD_suspend_connection(connection);
  return true;
}

std::optional<std::optional<std::string>> LoopbackListener::settle(IntakeRequest& request) {
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(suspended_->mutex);
    if (!request.taking->ended) return std::nullopt;
    refusal = request.taking->refusal;
  }
  if (!request.settled) {
    request.settled = true;
    std::lock_guard lock(mutex_);
    if (auto it = intakes_.find(request.ticket); it != intakes_.end()) {
      it->second.taking = false;
      if (!refusal) it->second.next += request.size;
    }
  }
  return refusal;
}

bool LoopbackListener::answer_taken(MHD_Connection* connection, IntakeRequest& request) {
  const auto ended = settle(request);
  // Resumed by the stop: closed unanswered.
  if (!ended) return false;
  return answer_intake(connection, origin_, *ended);
}

void LoopbackListener::open_call_road(std::weak_ptr<CallRoad> road) {
  std::lock_guard lock(mutex_);
  road_ = std::move(road);
}

std::string LoopbackListener::call_road_address(const std::string& ticket) const {
  return "ws://127.0.0.1:" + std::to_string(road_port_) + std::string(kCallsPath) + ticket;
}

bool LoopbackListener::upgrade_to_call_road(MHD_Connection* connection, const char* url) {
  auto header = [connection](const char* name) -> std::string_view {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value != nullptr ? value : "";
  };
  auto has_token = [](std::string_view list, std::string_view token) {
    while (!list.empty()) {
      const auto comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (item.size() == token.size() &&
          strncasecmp(item.data(), token.data(), token.size()) == 0) {
        return true;
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    return false;
  };
  const std::string_view key = header("Sec-WebSocket-Key");
  if (header("Origin") != origin_ || !has_token(header("Upgrade"), "websocket") ||
      !has_token(header("Connection"), "upgrade") || header("Sec-WebSocket-Version") != "13" ||
      key.size() != 24) {
    return nothing(connection) == MHD_YES;
  }
  auto road = [this] {
    std::lock_guard lock(mutex_);
    return road_;
  }();
  auto held = road.lock();
  auto upgrade = std::make_unique<Callbacks::Upgrade>();
  if (!held || !held->claim(std::string(std::string_view(url).substr(kCallsPath.size())),
                            upgrade->label, upgrade->page)) {
    return nothing(connection) == MHD_YES;
  }
  upgrade->road = road;
  MHD_Response* response = MHD_create_response_for_upgrade(&Callbacks::on_upgraded, upgrade.get());
  if (response == nullptr) return false;
  upgrade.release();
  guard_phase(connection, Guarded::Phase::Road);
  MHD_add_response_header(response, MHD_HTTP_HEADER_UPGRADE, "websocket");
  MHD_add_response_header(response, "Sec-WebSocket-Accept", websocket_accept(key).c_str());
  return queue(connection, MHD_HTTP_SWITCHING_PROTOCOLS, response) == MHD_YES;
}

void LoopbackListener::forget_expired(std::uint64_t now_ms) {
  std::erase_if(offers_, [now_ms](const auto& entry) { return entry.second.expires_ms <= now_ms; });
}

std::optional<LoopbackListener::Offer> LoopbackListener::take(const std::string& ticket,
                                                               bool with_origin) {
  std::lock_guard lock(mutex_);
  forget_expired(clock_.uptime_ms());
  auto it = offers_.find(ticket);
  if (it == offers_.end() || (!with_origin && !it->second.asset)) return std::nullopt;
  Offer offer = std::move(it->second);
  offers_.erase(it);
  if (!offer.asset) ++served_;
  return offer;
}

bool LoopbackListener::answer(MHD_Connection* connection, const char* url) {
  const char* key = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "k");
  const char* origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin");
  const std::string_view path(url);
  // The key first, compared in constant time; the ticket is looked at only for a caller that
  // holds it and comes from the application's pages.
  if (key == nullptr || !same_key(key, key_) || (origin != nullptr && origin != origin_) ||
      !path.starts_with(kReplyPath)) {
    return nothing(connection) == MHD_YES;
  }
  auto offer = take(std::string(path.substr(kReplyPath.size())), origin != nullptr);
  if (!offer) return nothing(connection) == MHD_YES;
  const std::size_t size = offer->bytes->size();
  void* data = size == 0 ? nullptr : const_cast<std::uint8_t*>(offer->bytes->data());
  auto* held = new std::shared_ptr<const Bytes>(std::move(offer->bytes));
  MHD_Response* response =
      MHD_create_response_from_buffer_with_free_callback_cls(size, data, &release_bytes, held);
  if (response == nullptr) {
    release_bytes(held);
    return false;
  }
  if (offer->asset) {
    for (const auto& [name, value] : offer->asset_headers) {
      MHD_add_response_header(response, name.c_str(), value.c_str());
    }
  } else {
    MHD_add_response_header(response, "Content-Type", "application/octet-stream");
    MHD_add_response_header(response, "Access-Control-Allow-Origin", origin_.c_str());
  }
  MHD_add_response_header(response, "Cache-Control", "no-store");
  return queue(connection, MHD_HTTP_OK, response) == MHD_YES;
}

}  // namespace framework
