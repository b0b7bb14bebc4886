// The persistent road of page calls: one WebSocket per window, to the loopback listener
// (loopback_listener.h), so that a call costs one message each way instead of an intercepted fetch.
//
// The program issues a ticket for a window's current document and hands it to that document
// alone, through its DevTools session; the page opens ws://127.0.0.1:<port>/calls/<ticket> with
// it. The listener lets the upgrade through only for the application's exact Origin, a peer
// socket of this user and a ticket still open (each one serves a single connection); the
// connection is then bound to the ticket's window and document, and is closed as soon as that
// document goes (revoke). The window's label still decides what each call may do.
//
// Frames, page to program: "<id> <command, URI-encoded>\n" then the body, in a text frame for a
// JSON body and a binary frame for raw-byte arguments. Program to page: "<id> j\n<JSON>" in a
// text frame (the JSON writer's text is UTF-8, and the browser makes it a string far faster than
// the page's decoder would: a 1 MiB chunk's base64 took that decoder 25 ms), "<id> e\n<error
// text>" or "<id> b\n<bytes>" in a binary frame (the page decodes an error text as a fetch would,
// invalid sequences replaced). A frame whose head cannot be read is answered
// with an error under its id; only a frame without a readable id ends the connection. A
// connection that ends while its document is still the window's is reported (`Closed`), so that
// the program hands that document a fresh ticket; so is a ticket its document did not open in
// time (renew_unclaimed): kFirstRenewal after it was issued, doubling for each ticket the same
// document leaves unopened, up to kLastRenewal.
//
// A connection has at most kMaxInFlight calls under way; a frame beyond them is answered at once
// with an error (kBusy), so that a page flooding its own connection holds only itself. Of them,
// the calls the page makes on a technician's behalf (its requester argument) take at most
// kTechniciansInFlight, and those of one technician at most kOneTechnicianInFlight: the page's own
// calls (heartbeat, session records, the black screen) and the person's always find
// kMaxInFlight - kTechniciansInFlight places that no technician's waits can fill.
//
// Thread: issue, revoke and the replies from any thread; each connection runs on its own named
// thread, which reads its frames and writes its replies (a connection serves one window; what a
// call waits for runs elsewhere). `Closed` runs on that thread.
// Ownership: destruction closes every connection and waits for their threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/call_codec.h"
#include "framework/invocation.h"

struct MHD_UpgradeResponseHandle;

namespace framework {

// One call that came over the road.
struct RoadCall {
  std::string label;        // the window the connection is bound to
  std::uint64_t page = 0;   // its document when the ticket was issued
  std::string command;
  Body body;
  std::optional<std::string> body_error;  // why the body cannot be read, as for a fetched call
};

// One frame of a page as the road reads it: "<id> <command, URI-encoded>\n<body>".
struct RoadFrame {
  std::optional<std::uint64_t> id;  // none: the frame cannot be answered
  std::string command;              // decoded; may be empty (answered as an unknown command)
  std::string_view body;            // the rest of the frame, after the head's line
  std::optional<std::string> error;  // why the head cannot be read; answered under `id`
};
RoadFrame read_road_frame(std::string_view frame);

class CallRoad {
 public:
  // Answers one call; `reply` may be called once, from any thread.
  using Reply = std::function<void(Answer)>;
  using CallHandler = std::function<void(RoadCall, Reply)>;
  // A connection of window `label`, document `page`, that ended by itself or by the page.
  using Closed = std::function<void(const std::string& label, std::uint64_t page)>;
  // The largest frame a page sends: every body a call may carry, and room for its head. Bulk
  // bodies travel here rather than through DevTools, whose pipe the windows' own work needs.
  static constexpr std::size_t kMaxFrame = kMaxCallBodyBytes + (64u << 10);
  static constexpr std::size_t kMaxInFlight = 32;
  static constexpr std::size_t kTechniciansInFlight = 24;
  static constexpr std::size_t kOneTechnicianInFlight = 16;
  static constexpr std::string_view kBusy =
      "Trop d'appels en cours sur cette fenêtre : réessayez une fois les précédents finis";
  static constexpr std::chrono::seconds kFirstRenewal{5};
  static constexpr std::chrono::seconds kLastRenewal{60};

  explicit CallRoad(CallHandler handle, Closed closed = {});
  ~CallRoad();
  CallRoad(const CallRoad&) = delete;
  CallRoad& operator=(const CallRoad&) = delete;

  // A fresh ticket for document `page` of window `label`; the tickets and connections of the
  // window's earlier documents are revoked.
  std::string issue(const std::string& label, std::uint64_t page);
  // Closes every ticket and connection of `label` (its document went, or the window).
  void revoke(const std::string& label);

  // The listener's side. Takes the ticket out: true when it was open.
  bool claim(const std::string& ticket, std::string& label, std::uint64_t& page);
  // Runs an upgraded connection for the window `label` until either side closes it; the
  // connection hands `urh` back to the listener when it ends.
  void serve(int fd, std::string extra_in, MHD_UpgradeResponseHandle* urh, std::string label,
             std::uint64_t page);

  // Reports (`Closed`) the windows whose ticket is still unopened at its renewal time; `now_ms`
  // on a monotonic clock, called every fraction of a second.
  void renew_unclaimed(std::uint64_t now_ms);

  // How many connections are open (for tests).
  std::size_t open_connections() const;

 private:
  class Connection;
  struct Ticket {
    std::string label;
    std::uint64_t page = 0;
    std::uint64_t renew_ms = 0;  // 0 until renew_unclaimed first sees it
  };
  // The next renewal's delay for a window's document whose tickets went unopened.
  struct Renewal {
    std::uint64_t page = 0;
    std::chrono::seconds delay = kFirstRenewal;
  };

  // A connection that ended leaves the list for the finished ones, whose threads are joined by
  // the next connection or by the destruction (never by the thread itself).
  void forget(Connection* connection);
  // Runs `closed_` for a connection that ended by itself, unless the road is stopping.
  void report_closed(const std::string& label, std::uint64_t page);

  CallHandler handle_;
  Closed closed_;
  std::condition_variable gone_;
  mutable std::mutex mutex_;  // guards the fields below
  std::map<std::string, Ticket> tickets_;
  std::map<std::string, Renewal> renewals_;  // by label
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::shared_ptr<Connection>> finished_;
  bool stopping_ = false;
};

// The accept token of a WebSocket handshake for the client's Sec-WebSocket-Key.
std::string websocket_accept(std::string_view key);

}  // namespace framework
