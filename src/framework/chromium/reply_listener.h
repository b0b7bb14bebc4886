// The fast road of raw-byte replies: a loopback HTTP listener (127.0.0.1, a port of the system's
// choosing) that hands each reply out once. The backend keeps the bytes here under a fresh
// unguessable ticket and lets the page's own call continue, inside the browser, to the address
// offer() returns, so the bytes travel as a plain HTTP body instead of base64 inside a DevTools
// message. The page never sees that address; the calling window is still known from its DevTools
// session, as for every call.
//
// A request gets the bytes only when it carries this listener's own key (a per-run random key,
// never shared with the pages and never logged), the exact Origin of the application's pages,
// and a ticket not yet served; anything else gets an empty 404 without CORS headers, so no other
// page can read it. A ticket is served once, then forgotten; one never fetched is forgotten
// kTicketLifetime after its offer.
//
// Thread: offer and served from any thread; requests are answered on the listener's own thread.
// Ownership: stopping (destruction) waits for that thread; bytes still offered are freed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/invocation.h"
#include "platform/clock.h"
#include "platform/result.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace framework {

class ReplyListener {
 public:
  static constexpr std::chrono::seconds kTicketLifetime{30};

  // Listens on 127.0.0.1 at a free port; `origin` is the only Origin served.
  static Result<std::unique_ptr<ReplyListener>> start(std::string origin, Clock& clock);
  ~ReplyListener();
  ReplyListener(const ReplyListener&) = delete;
  ReplyListener& operator=(const ReplyListener&) = delete;

  // Keeps `bytes` for one request and returns the address that serves them once
  // ("http://127.0.0.1:<port>/reply/<ticket>?k=<key>"). Never log it: it holds the key.
  std::string offer(Bytes bytes);
  // How many replies were handed out so far.
  std::uint64_t served() const;
  std::uint16_t port() const { return port_; }

 private:
  struct Offer {
    std::shared_ptr<const Bytes> bytes;
    std::uint64_t expires_ms = 0;
  };

  struct Callbacks;  // the listener thread's entries

  ReplyListener(std::string origin, Clock& clock);
  // Answers one request whose body was skipped; false when no answer could be queued.
  bool answer(MHD_Connection* connection, const char* url);
  // The offer under `ticket`, taken out; none when unknown or expired.
  std::shared_ptr<const Bytes> take(const std::string& ticket);
  void forget_expired(std::uint64_t now_ms);  // mutex_ held

  const std::string origin_;
  const std::string key_;
  Clock& clock_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;  // guards the fields below
  std::map<std::string, Offer> offers_;
  std::uint64_t served_ = 0;
};

}  // namespace framework
