// The program's loopback listener: one HTTP listener on 127.0.0.1 (a port of the system's choosing)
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
// forgotten; one never fetched is forgotten kTicketLifetime after its offer.
//
// Intakes (framework/intake.h): POST /intake/<key>/<ticket>?at=<offset> hands the body to the
// intake's handler when the key is this listener's, the ticket open and the offset the one that
// follows the bytes already taken. Answers: 204 when taken; 400 with the error text (readable by
// the page) when refused.
//
// And the road of page calls (call_road.h): GET /calls/<ticket> upgraded to a WebSocket when the
// peer's socket belongs to this user, the request is a complete WebSocket handshake and the
// ticket is open.
//
// Thread: offer, served, open_intake and close_intake from any thread; requests are answered on
// the listener's own thread, one at a time.
// Ownership: stopping (destruction) waits for that thread; bytes still offered are freed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/chromium/call_road.h"
#include "framework/intake.h"
#include "framework/invocation.h"
#include "platform/clock.h"
#include "platform/log_throttle.h"
#include "platform/result.h"

struct MHD_Daemon;
struct MHD_Connection;
struct MHD_UpgradeResponseHandle;

namespace framework {

class LoopbackListener {
 public:
  static constexpr std::chrono::seconds kTicketLifetime{30};
  // The largest body an intake takes at once.
  static constexpr std::size_t kMaxIntakeBody = 16u << 20;

  // Listens on 127.0.0.1 at a free port; `origin` is the only Origin served.
  static Result<std::unique_ptr<LoopbackListener>> start(std::string origin, Clock& clock);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Keeps `bytes` for one request and returns the address that serves them once
  // ("http://127.0.0.1:<port>/reply/<ticket>?k=<key>"). Never log it: it holds the key.
  std::string offer(Bytes bytes);
  // How many replies were handed out so far.
  std::uint64_t served() const;
  std::uint16_t port() const { return port_; }

  // Opens an intake whose bodies go to `take`; `owner` names who may close it with the others of
  // that owner (a window's label). Returns its address
  // ("http://127.0.0.1:<port>/intake/<key>/<ticket>"); never log it: it holds the key.
  std::string open_intake(std::string owner, IntakeHandler take);
  // Closes the intake at `address`, or every intake of `owner`.
  void close_intake(const std::string& address);
  void close_intakes_of(const std::string& owner);

  // Upgrades the requests for page-call connections to `road`'s (held weakly: once it is gone,
  // the upgrades are refused).
  void open_call_road(std::weak_ptr<CallRoad> road);
  // The address a page opens with `ticket` ("ws://127.0.0.1:<port>/calls/<ticket>").
  std::string call_road_address(const std::string& ticket) const;

 private:
  struct Offer {
    std::shared_ptr<const Bytes> bytes;
    std::uint64_t expires_ms = 0;
  };

  struct Intake {
    std::string owner;
    std::shared_ptr<IntakeHandler> take;
    std::uint64_t next = 0;  // the offset the next body starts at
  };
  struct IntakeRequest;  // one intake body being received

  struct Callbacks;  // the listener thread's entries

  LoopbackListener(std::string origin, Clock& clock);
  // Answers one request whose body was skipped; false when no answer could be queued.
  bool answer(MHD_Connection* connection, const char* url);
  // The offer under `ticket`, taken out; none when unknown or expired.
  std::shared_ptr<const Bytes> take(const std::string& ticket);
  void forget_expired(std::uint64_t now_ms);  // mutex_ held
  // Answers a request for a page-call connection: the upgrade, or an empty 404.
  bool upgrade_to_call_road(MHD_Connection* connection, const char* url);
  // Whether the peer of `connection` is a socket of this program's user.
  bool peer_is_own_user(MHD_Connection* connection) const;
  // The intake request for `url` when the caller may use one; null (an empty 404) otherwise.
  std::unique_ptr<IntakeRequest> intake_request(MHD_Connection* connection, const char* url);
  // Answers an intake body once it has come whole.
  bool take_body(MHD_Connection* connection, IntakeRequest& request);

  const std::string origin_;
  const std::string key_;
  Clock& clock_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  LogThrottle library_lines_;  // the library's own error lines
  mutable std::mutex mutex_;  // guards the fields below
  std::map<std::string, Offer> offers_;
  std::map<std::string, Intake> intakes_;  // by ticket
  std::uint64_t served_ = 0;
  std::weak_ptr<CallRoad> road_;
};

}  // namespace framework
