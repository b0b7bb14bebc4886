// The program's loopback listener: one HTTP server on 127.0.0.1 (ports of the system's choosing)
// that serves the pages three roads around the DevTools pipe, each behind unguessable tickets and
// the exact Origin of the application's pages. Anything it does not serve gets an empty 404
// without CORS headers, so no other page can read it.
//
// Replies: GET /reply/<ticket>?k=<key> hands out the raw bytes of one call's reply, once. The
// backend keeps the bytes here under a fresh ticket and lets the page's own call continue, inside
// the browser, to the address offer() returns, so the bytes travel as a plain HTTP body instead of
// base64 inside a DevTools message. The page never sees that address (it carries this listener's
// own key, a per-run random key never shared with the pages and never logged); the calling window
// is still known from its DevTools session, as for every call. A ticket is served once, then
// forgotten; one never fetched is forgotten kTicketLifetime after its offer. A page's large script
// or style sheet goes the same way (offer_asset), with the headers the application origin gives
// it; as a request of a page for its own origin's script may carry no Origin, such an offer is
// also served without one.
//
// Intakes (framework/intake.h): POST /intake/<key>/<ticket>?at=<offset> hands the body to the
// intake's handler when the key is this listener's, the ticket open, the offset the one that
// follows the bytes already taken and the intake's previous body taken. The handler writes it on a
// thread that may wait; meanwhile its connection is suspended (it holds its slot, and nothing of
// the serving thread), and is answered once the handler says how the body ended: 204 when taken;
// 400 with the error text (readable by the page) when refused. So a destination that stops
// answering holds its own intake's request, never the listener. Nor the browser's requests: it
// sends at most six at once to one host and port, for all its windows, and a body being written
// keeps its request; so at most kBodiesPerDestination bodies of one destination (one file
// system) are with their handlers at once. A body of that destination beyond them is answered
// 503 at once, nothing of it taken. The page then asks, now and then, whether the intake has
// room (GET /intake/<key>/<ticket>: 204 when it has, 503 while not; no body travels), holding no
// request between two questions, and posts the body again once it has. A stalled destination
// keeps that many of the browser's requests; byte replies, assets and the bodies of every other
// destination keep the rest.
//
// And the road of page calls (call_road.h), at a door of its own: GET /calls/<ticket> upgraded to
// a WebSocket when the peer's socket belongs to this user, the request is a complete WebSocket
// handshake and the ticket is open.
//
// No client holds it. The listener has two doors, each a port on 127.0.0.1: one for replies and
// intakes (kConnectionLimit connections at once), one for the page-call connections alone
// (kRoadLimit), so that nothing on the first keeps a window from its road. A thread of its own
// accepts on both and learns the peer's account from the kernel's entry for that one socket
// (platform/loopback_peer.h): a connection of another account is reset at once, and the listener
// counts as contested for kContestedFor after it. While it is, the program sends the pages'
// assets and byte replies through DevTools as it did before the listener (contested()), and an
// asset offered but not fetched within kAssetPatience is taken back and its page named to the
// program (on_stalled_assets), which reloads it. A connection of this account that finds its door
// full waits for a slot, up to kWaitingLimit a door (the oldest goes first). A request's headers
// must come whole within kHeaderDeadline of the connection being handed to the serving thread,
// and a body at kMinBodyPace at least after kBodyGrace (a guard thread closes the connections that
// fall behind; a body being written is not coming in, and is not timed). The guard also hands the
// call road its time (CallRoad::renew_unclaimed).
//
// Thread: offer, served, open_intake, close_intake and contested from any thread; connections
// are accepted on a thread of their own; requests are answered on the serving thread, one at a
// time, which never waits on an intake's destination; the guard runs on a third.
// on_stalled_assets' handler runs on the guard's thread.
// Ownership: stopping (destruction) waits for the three threads, not for the bodies still being
// written: their connections are closed unanswered, and the end of their writing, when it comes,
// finds nothing to answer. Bytes still offered are freed, connections still waiting are closed.
#pragma once

#include <atomic>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/chromium/call_road.h"
#include "framework/intake.h"
#include "framework/invocation.h"
#include "platform/clock.h"
#include "platform/log_throttle.h"
#include "platform/named_thread.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

struct MHD_Daemon;
struct MHD_Connection;
struct MHD_UpgradeResponseHandle;
struct sockaddr;

namespace framework {

class LoopbackListener {
 public:
  static constexpr std::chrono::seconds kTicketLifetime{30};
  // The largest body an intake takes at once.
  static constexpr std::size_t kMaxIntakeBody = 16u << 20;
  // The bodies of one destination with their handlers at once, for all its intakes together.
  static constexpr std::size_t kBodiesPerDestination = 2;
  // Connections for replies and intakes: Chromium opens at most six to one host; the rest is
  // room for its retries.
  static constexpr unsigned kConnectionLimit = 32;
  // Page-call connections: one per window.
  static constexpr unsigned kRoadLimit = 16;
  // Connections of this account waiting for a slot, at each door.
  static constexpr std::size_t kWaitingLimit = 64;
  static constexpr std::chrono::seconds kContestedFor{10};
  static constexpr std::chrono::seconds kAssetPatience{3};
  static constexpr std::chrono::seconds kHeaderDeadline{10};
  static constexpr std::chrono::seconds kBodyGrace{5};
  static constexpr std::uint64_t kMinBodyPace = 64 * 1024;  // bytes a second

  // Listens on 127.0.0.1 at a free port; `origin` is the only Origin served.
  static Result<std::unique_ptr<LoopbackListener>> start(std::string origin, Clock& clock);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Keeps `bytes` for one request and returns the address that serves them once
  // ("http://127.0.0.1:<port>/reply/<ticket>?k=<key>"). Never log it: it holds the key.
  std::string offer(Bytes bytes);
  // The same for an asset of the application origin: `headers` are its response's; `holder`
  // names the page that asked for it (handed back when the asset stalls).
  std::string offer_asset(std::shared_ptr<const Bytes> bytes,
                          std::vector<std::pair<std::string, std::string>> headers,
                          std::string holder);
  // Whether another account came to the listener within kContestedFor.
  bool contested() const;
  // Who is told of the pages whose assets stalled while the listener was contested (each page
  // once a round, the assets taken back).
  void on_stalled_assets(std::function<void(std::vector<std::string> holders)> stalled);
  // How many calls' replies were handed out so far (assets not counted).
  std::uint64_t served() const;
  std::uint16_t port() const { return port_.load(); }
  std::uint16_t road_port() const { return road_port_.load(); }

  // Opens an intake whose bodies go to `take`, which writes them to `destination`; `owner` names
  // who may close it with the others of that owner (a window's label). Returns its address
  // ("http://127.0.0.1:<port>/intake/<key>/<ticket>"); never log it: it holds the key.
  std::string open_intake(std::string owner, IntakeDestination destination, IntakeHandler take);
  // Closes the intake at `address`, or every intake of `owner`.
  void close_intake(const std::string& address);
  void close_intakes_of(const std::string& owner);

  // Upgrades the requests for page-call connections to `road`'s (held weakly: once it is gone,
  // the upgrades are refused).
  void open_call_road(std::weak_ptr<CallRoad> road);
  // The address a page opens with `ticket` ("ws://127.0.0.1:<road port>/calls/<ticket>").
  std::string call_road_address(const std::string& ticket) const;

 private:
  struct Offer {
    std::shared_ptr<const Bytes> bytes;
    std::uint64_t expires_ms = 0;
    // An asset comes with its own headers, and may be asked for without the Origin; a call's
    // reply may not.
    bool asset = false;
    std::vector<std::pair<std::string, std::string>> asset_headers;
    std::string holder;
    std::uint64_t offered_ms = 0;
  };

  struct Intake {
    std::string owner;
    IntakeDestination destination = 0;
    std::shared_ptr<IntakeHandler> take;
    std::uint64_t next = 0;  // the offset the next body starts at
    bool taking = false;     // a body is with the handler
  };
  struct IntakeRequest;  // one intake body being received
  struct Taking;         // how the taking of one body ended, once it has
  // The connections whose body is being written, shared with the handlers' `done`, which may
  // come after the listener is gone.
  struct Suspended;

  struct Callbacks;  // the listener thread's entries

  enum Door { kShared = 0, kRoads = 1 };
  // A connection of this account accepted while its door was full.
  struct Waiting {
    UniqueFd fd;
    sockaddr_in from{};
  };

  // One accepted connection, as the guard sees it.
  struct Guarded {
    enum class Phase { Headers, Body, Answering, Road };
    int fd = -1;
    Door door = kShared;
    Phase phase = Phase::Headers;
    std::uint64_t since_ms = 0;  // when the phase began
    std::uint64_t received = 0;  // body bytes of the current request
    bool dropped = false;        // shut down by the guard, not yet closed by the library
  };

  LoopbackListener(std::string origin, Clock& clock);
  // Answers one request whose body was skipped; false when no answer could be queued.
  bool answer(MHD_Connection* connection, const char* url);
  // The offer under `ticket`, taken out; none when unknown or expired, or when it needs the
  // Origin the request did not carry (it stays then).
  std::optional<Offer> take(const std::string& ticket, bool with_origin);
  std::string keep(Offer offer);
  void forget_expired(std::uint64_t now_ms);  // mutex_ held
  // Answers a request for a page-call connection: the upgrade, or an empty 404.
  bool upgrade_to_call_road(MHD_Connection* connection, const char* url);
  // The accepting thread: takes the connections in, resets those of other accounts and hands the
  // others to the serving thread while their door has a free slot.
  void accept_loop(std::stop_token stop);
  void take_in(Door door);
  void hand_over(Door door);
  // Connections of `door` handed over and not yet closed; guard_mutex_ held.
  std::size_t taken(Door door) const;
  // Wakes the accepting thread (a slot freed, or stopping).
  void wake_acceptor();
  // Takes back the assets offered before `now_ms - kAssetPatience` and tells whose they were.
  void take_back_stalled(std::uint64_t now_ms);
  // The guard's entries, on the listener's thread: a connection opened or closed, a request's
  // headers came whole, body bytes came, the request ended, the connection became a road.
  void guard_started(MHD_Connection* connection, void** context);
  void guard_closed(void** context);
  void guard_phase(MHD_Connection* connection, Guarded::Phase phase);
  void guard_received(MHD_Connection* connection, std::size_t bytes);
  // Closes the connections past their deadlines, every quarter second until stopped.
  void guard(std::stop_token stop);
  static Guarded* guarded_of(MHD_Connection* connection);
  // The ticket of the open intake at `url` when the caller may use it; none (an empty 404)
  // otherwise.
  std::optional<std::string> intake_ticket(MHD_Connection* connection, const char* url);
  // The intake request for `url` when the caller may use one; null (an empty 404) otherwise.
  std::unique_ptr<IntakeRequest> intake_request(MHD_Connection* connection, const char* url);
  // Answers whether the intake at `url` has room for a body now: 204, or 503 while its
  // destination's bodies are at their bound.
  bool answer_room(MHD_Connection* connection, const char* url);
  static std::optional<std::string> busy_text(const Suspended& suspended,
                                              IntakeDestination destination);
  // Hands an intake body that has come whole to its handler, or answers it.
  bool take_body(MHD_Connection* connection, IntakeRequest& request);
  // Once the taking of the request's body has ended: the intake's record brought up to date (the
  // first time), and the refusal, if any. None while it goes on.
  std::optional<std::optional<std::string>> settle(IntakeRequest& request);
  // Answers a body whose taking has ended.
  bool answer_taken(MHD_Connection* connection, IntakeRequest& request);

  const std::string origin_;
  const std::string key_;
  Clock& clock_;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<std::uint16_t> port_{0};
  std::atomic<std::uint16_t> road_port_{0};
  UniqueFd doors_[2];  // the listening sockets
  UniqueFd wake_;      // an eventfd: a slot freed, or stopping
  std::atomic<std::uint64_t> contested_until_ms_{0};
  LogThrottle contest_lines_;
  std::deque<Waiting> waiting_[2];  // the accepting thread's own
  LogThrottle library_lines_;  // the library's own error lines
  const std::shared_ptr<Suspended> suspended_;
  std::mutex guard_mutex_;  // guards the connections below and their fields
  std::set<Guarded*> guarded_;
  std::size_t handed_[2] = {0, 0};  // handed to the serving thread, not yet started there
  LogThrottle guard_lines_;
  NamedThread guard_thread_;
  mutable std::mutex mutex_;  // guards the fields below
  std::map<std::string, Offer> offers_;
  std::map<std::string, Intake> intakes_;  // by ticket
  std::uint64_t served_ = 0;
  std::weak_ptr<CallRoad> road_;
  std::function<void(std::vector<std::string>)> stalled_;
  NamedThread accept_thread_;  // last: stopped before the fields it uses go
};

}  // namespace framework
