#include "framework/chromium/call_road.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <deque>

#include "framework/app_core.h"
#include "framework/call_codec.h"
#include "platform/base64.h"
#include "platform/log.h"
#include "platform/named_thread.h"
#include "platform/unique_fd.h"

namespace framework {
namespace {

constexpr std::string_view kLog = "tessaline_pro::framework";
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::string_view kUnreadableFrame =
    "Appel illisible : la trame doit commencer par la ligne « <numéro> <commande> »";

}  // namespace

RoadFrame read_road_frame(std::string_view frame) {
  RoadFrame read;
  const auto line_end = frame.find('\n');
  const std::string_view head = frame.substr(0, line_end);
  const auto space = head.find(' ');
  const std::string_view id_text = head.substr(0, space);
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  if (id_text.empty() || ec != std::errc() || end != id_text.data() + id_text.size()) return read;
  read.id = id;
  if (line_end == std::string_view::npos || space == std::string_view::npos) {
    read.error = std::string(kUnreadableFrame);
    return read;
  }
  read.command = read_call_name(head.substr(space + 1));
  read.body = frame.substr(line_end + 1);
  return read;
}

std::string websocket_accept(std::string_view key) {
  const std::string text = std::string(key) + std::string(kWebSocketGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64_encode({reinterpret_cast<const char*>(digest), sizeof digest});
}

// One upgraded socket: reads frames on its own thread, hands each call out and writes the
// replies queued by other threads.
class CallRoad::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(CallRoad& road, int fd, std::string extra_in, MHD_UpgradeResponseHandle* urh,
             std::string label, std::uint64_t page)
      : road_(road),
        fd_(fd),
        extra_in_(std::move(extra_in)),
        urh_(urh),
        label_(std::move(label)),
        page_(page),
        wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // The road keeps the connection until its thread has left run(); the thread is joined by
  // whoever drops the last reference, never by the thread itself.
  void start() {
    thread_ = NamedThread("call-road", [this](std::stop_token) { run(); });
  }

  const std::string& label() const { return label_; }

  // From any thread: queues one reply frame, in a text frame when `text` (a JSON reply, valid
  // UTF-8 as written) and in a binary frame otherwise.
  void send(std::string frame, bool text = false) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      outgoing_.push_back({std::move(frame), text});
    }
    wake();
  }

  // The program closes the connection (its document went, or the road stops).
  void close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      closed_by_road_ = true;
    }
    wake();
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    if (wake_) (void)!::write(wake_.get(), &one, sizeof one);
  }

  static ssize_t recv_cb(wslay_event_context_ptr ctx, std::uint8_t* buf, std::size_t len,
                         int /*flags*/, void* self) {
    auto* c = static_cast<Connection*>(self);
    if (!c->extra_in_.empty()) {
      const std::size_t n = std::min(len, c->extra_in_.size());
      std::copy_n(c->extra_in_.data(), n, buf);
      c->extra_in_.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    const ssize_t r = ::recv(c->fd_, buf, len, 0);
    if (r > 0) return r;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
    } else {
      wslay_event_set_error(ctx, WSLAY_ERR_CALLBACK_FAILURE);
    }
    return -1;
  }

  static ssize_t send_cb(wslay_event_context_ptr ctx, const std::uint8_t* data, std::size_t len,
                         int /*flags*/, void* self) {
    auto* c = static_cast<Connection*>(self);
    const ssize_t r = ::send(c->fd_, data, len, MSG_NOSIGNAL);
    if (r >= 0) return r;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
    } else {
      wslay_event_set_error(ctx, WSLAY_ERR_CALLBACK_FAILURE);
    }
    return -1;
  }

  static void on_message(wslay_event_context_ptr /*ctx*/, const wslay_event_on_msg_recv_arg* arg,
                         void* self) {
    auto* c = static_cast<Connection*>(self);
    if (arg->opcode == WSLAY_TEXT_FRAME || arg->opcode == WSLAY_BINARY_FRAME) {
      c->take(std::string_view(reinterpret_cast<const char*>(arg->msg), arg->msg_length),
              arg->opcode == WSLAY_BINARY_FRAME);
    }
  }

  // One call under way: its place among kMaxInFlight, and among its technician's when it is
  // made for one (`requester` not empty).
  class Place {
   public:
    Place(std::weak_ptr<Connection> connection, std::string requester)
        : connection_(std::move(connection)), requester_(std::move(requester)) {}
    ~Place() { give_back(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    void give_back() {
      if (given_back_.exchange(true)) return;
      if (auto c = connection_.lock()) {
        std::lock_guard lock(c->mutex_);
        c->release_locked(requester_);
      }
    }

   private:
    std::weak_ptr<Connection> connection_;
    const std::string requester_;
    std::atomic<bool> given_back_{false};
  };

  // Takes a place for a call made for `requester` (empty: the page's own or the person's); false
  // when its share is full. Under mutex_.
  bool take_place_locked(const std::string& requester) {
    if (in_flight_ >= kMaxInFlight) return false;
    if (!requester.empty()) {
      std::size_t& own = technician_in_flight_[requester];
      if (technicians_in_flight_ >= kTechniciansInFlight || own >= kOneTechnicianInFlight) {
        if (own == 0) technician_in_flight_.erase(requester);
        return false;
      }
      ++own;
      ++technicians_in_flight_;
    }
    ++in_flight_;
    return true;
  }

  void release_locked(const std::string& requester) {
    --in_flight_;
    if (requester.empty()) return;
    --technicians_in_flight_;
    if (--technician_in_flight_[requester] == 0) technician_in_flight_.erase(requester);
  }

  // "<id> <command>\n<body>". A head that cannot be read is answered under its id; only a frame
  // without one ends the connection, having nobody to answer.
  void take(std::string_view frame, bool raw) {
    RoadFrame read = read_road_frame(frame);
    if (!read.id) {
      hostlog::warn(kLog, "appel sans numéro sur la connexion des appels de la fenêtre {} : fermée",
                    label_);
      std::lock_guard lock(mutex_);
      closing_ = true;
      return;
    }
    const std::uint64_t id = *read.id;
    if (read.error) {
      send(std::to_string(id) + " e\n" + *read.error);
      return;
    }
    RoadCall call;
    call.label = label_;
    call.page = page_;
    call.command = std::move(read.command);
    call.body_error = read_call_body(call.command, read.body, raw, call.body);
    std::string requester(call_requester(call.body));
    bool taken = false;
    {
      std::lock_guard lock(mutex_);
      taken = take_place_locked(requester);
    }
    if (!taken) {
      send(std::to_string(id) + " e\n" + std::string(kBusy));
      return;
    }
    std::weak_ptr<Connection> weak = weak_from_this();
    // The call's place is given back with its reply, or when its reply is dropped unsent.
    auto place = std::make_shared<Place>(weak, std::move(requester));
    road_.handle_(std::move(call), [weak, id, place](Answer a) {
      place->give_back();
      auto self = weak.lock();
      if (!self) return;
      std::string frame = std::to_string(id);
      bool text = false;
      if (!a.ok) {
        frame += " e\n";
        frame += a.error;
      } else if (const auto* bytes = std::get_if<Bytes>(&a.reply)) {
        frame += " b\n";
        frame.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      } else {
        frame += " j\n";
        append_reply_json(frame, std::get<Json>(a.reply));
        text = true;
      }
      self->send(std::move(frame), text);
    });
  }

  void run() {
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) (void)fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    // A reply's frame header and payload go out in separate writes: without this, the second
    // waits for the page's delayed acknowledgement (tens of milliseconds a call).
    const int one = 1;
    (void)setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    wslay_event_callbacks callbacks{&recv_cb, &send_cb, nullptr,    nullptr,
                                    nullptr,  nullptr,  &on_message};
    wslay_event_context_ptr ctx = nullptr;
    if (wake_ && wslay_event_context_server_init(&ctx, &callbacks, this) == 0) {
      wslay_event_config_set_max_recv_msg_length(ctx, kMaxFrame);
      loop(ctx);
      wslay_event_context_free(ctx);
    }
    bool by_road = false;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      by_road = closed_by_road_;
      outgoing_.clear();
    }
    MHD_upgrade_action(urh_, MHD_UPGRADE_ACTION_CLOSE);
    // Reported while still listed: the road's destruction waits for the list to empty.
    if (!by_road) road_.report_closed(label_, page_);
    road_.forget(this);
  }

  void loop(wslay_event_context_ptr ctx) {
    // Bytes taken in with the handshake come first.
    bool pending_input = !extra_in_.empty();
    for (;;) {
      bool closing = false;
      {
        std::lock_guard lock(mutex_);
        closing = closing_;
        for (auto& frame : outgoing_) {
          const wslay_event_msg msg{
              static_cast<std::uint8_t>(frame.text ? WSLAY_TEXT_FRAME : WSLAY_BINARY_FRAME),
              reinterpret_cast<const std::uint8_t*>(frame.bytes.data()), frame.bytes.size()};
          if (wslay_event_queue_msg(ctx, &msg) != 0) closing = true;
        }
        outgoing_.clear();
      }
      if (closing) {
        // Best effort: what is already queued, then the close frame.
        (void)wslay_event_queue_close(ctx, WSLAY_CODE_NORMAL_CLOSURE, nullptr, 0);
        (void)wslay_event_send(ctx);
        return;
      }
      if (pending_input) {
        pending_input = false;
        if (wslay_event_recv(ctx) != 0) return;
        continue;
      }
      if (wslay_event_send(ctx) != 0) return;
      if (!wslay_event_want_read(ctx) && !wslay_event_want_write(ctx)) return;
      pollfd fds[2] = {
          {fd_, static_cast<short>(POLLIN | (wslay_event_want_write(ctx) ? POLLOUT : 0)), 0},
          {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (wslay_event_recv(ctx) != 0) return;
      }
    }
  }

  CallRoad& road_;
  const int fd_;
  std::string extra_in_;
  MHD_UpgradeResponseHandle* const urh_;
  const std::string label_;
  const std::uint64_t page_;
  UniqueFd wake_;
  std::mutex mutex_;  // guards the fields below
  struct Outgoing {
    std::string bytes;
    bool text;
  };
  std::deque<Outgoing> outgoing_;
  std::size_t in_flight_ = 0;              // calls handed out and not yet answered
  std::size_t technicians_in_flight_ = 0;  // of them, the ones made for a technician
  std::map<std::string, std::size_t> technician_in_flight_;  // by requester, entries above 0
  bool closing_ = false;
  bool closed_by_road_ = false;
  NamedThread thread_;  // last: joined before the fields it uses go
};

CallRoad::CallRoad(CallHandler handle, Closed closed)
    : handle_(std::move(handle)), closed_(std::move(closed)) {}

CallRoad::~CallRoad() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tickets_.clear();
    open = connections_;
  }
  for (auto& c : open) c->close();
  open.clear();
  std::vector<std::shared_ptr<Connection>> finished;
  {
    std::unique_lock lock(mutex_);
    gone_.wait(lock, [this] { return connections_.empty(); });
    finished.swap(finished_);
  }
  // Their threads are joined here, outside the lock.
}

std::string CallRoad::issue(const std::string& label, std::uint64_t page) {
  std::string ticket = random_call_key() + random_call_key();
  std::lock_guard lock(mutex_);
  std::erase_if(tickets_, [&label](const auto& entry) { return entry.second.label == label; });
  tickets_[ticket] = Ticket{label, page};
  return ticket;
}

void CallRoad::revoke(const std::string& label) {
  std::vector<std::shared_ptr<Connection>> bound;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(tickets_, [&label](const auto& entry) { return entry.second.label == label; });
    renewals_.erase(label);
    for (const auto& c : connections_) {
      if (c->label() == label) bound.push_back(c);
    }
  }
  for (auto& c : bound) c->close();
}

bool CallRoad::claim(const std::string& ticket, std::string& label, std::uint64_t& page) {
  std::lock_guard lock(mutex_);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end() || stopping_) return false;
  label = it->second.label;
  page = it->second.page;
  tickets_.erase(it);
  renewals_.erase(label);
  return true;
}

void CallRoad::renew_unclaimed(std::uint64_t now_ms) {
  std::vector<Ticket> due;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    for (auto it = tickets_.begin(); it != tickets_.end();) {
      Ticket& t = it->second;
      auto& renewal = renewals_[t.label];
      if (renewal.page != t.page) renewal = Renewal{t.page, kFirstRenewal};
      if (t.renew_ms == 0) {
        t.renew_ms =
            now_ms + static_cast<std::uint64_t>(std::chrono::milliseconds(renewal.delay).count());
      }
      if (now_ms < t.renew_ms) {
        ++it;
        continue;
      }
      renewal.delay = std::min(renewal.delay * 2, std::chrono::seconds(kLastRenewal));
      due.push_back(std::move(t));
      it = tickets_.erase(it);
    }
  }
  for (const Ticket& t : due) {
    hostlog::info(kLog, "la fenêtre {} n'a pas ouvert sa connexion des appels : nouveau ticket",
                  t.label);
    if (closed_) closed_(t.label, t.page);
  }
}

void CallRoad::serve(int fd, std::string extra_in, MHD_UpgradeResponseHandle* urh,
                     std::string label, std::uint64_t page) {
  std::vector<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    finished.swap(finished_);
  }
  finished.clear();  // joins the threads of the connections that ended
  auto connection =
      std::make_shared<Connection>(*this, fd, std::move(extra_in), urh, std::move(label), page);
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      connections_.push_back(connection);
      taken = true;
    }
  }
  if (!taken) {
    MHD_upgrade_action(urh, MHD_UPGRADE_ACTION_CLOSE);
    return;
  }
  connection->start();
}

void CallRoad::report_closed(const std::string& label, std::uint64_t page) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
  }
  if (closed_) closed_(label, page);
}

void CallRoad::forget(Connection* connection) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [connection](const auto& c) { return c.get() == connection; });
  if (it != connections_.end()) {
    finished_.push_back(std::move(*it));
    connections_.erase(it);
  }
  gone_.notify_all();
}

std::size_t CallRoad::open_connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

}  // namespace framework
