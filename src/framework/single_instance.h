// The single-instance guard: a Unix stream socket named after the application identifier in a
// private (0700) per-user runtime folder. The first instance listens; a later launch connects,
// sends its arguments and working folder, and learns that it must end. A socket file left by a
// dead instance (connection refused) is replaced.
//
// Wire form, one message per connection: JSON {"args": [...], "cwd": "..."} then end of stream;
// the running instance answers one byte, kTaken, once it has the message, and closes. A close
// without it (the instance stopped taking launches) sends the launch on to start by itself.
//
// Timing: the first instance takes launches from the moment its socket is bound, before its
// windows exist, and holds them until serve() names who receives them. Each peer has one
// overall deadline on either side, so a peer that trickles its bytes costs the listener a
// bounded time and a later launch still gets its answer.
//
// Thread: acquire() and serve() on the main thread; the listener runs on its own thread
// "single-instance" and hands each message to `on_message`, which must be safe to call from
// there; close() from any thread but the listener's.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/named_thread.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace framework {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

// The launch a hand-over message carries; the error says why a message is refused.
Result<SecondLaunch> parse_launch_message(std::string_view text);

class SingleInstanceGuard {
 public:
  using OnMessage = std::function<void(SecondLaunch)>;

  // Listens as the first instance (a guard), or hands `launch` to the running one (no guard).
  // A running instance that takes the connection but does not answer within the hand-over
  // deadline counts as having it: the launch ends, as any second launch does.
  static Result<std::unique_ptr<SingleInstanceGuard>> acquire(const std::filesystem::path& folder,
                                                              const std::string& identifier,
                                                              const SecondLaunch& launch);
  ~SingleInstanceGuard();

  // From now on each later launch goes to `on_message`, those taken before first, in order.
  void serve(OnMessage on_message);
  // Stops taking launches for good: the socket file goes, so the next launch starts by itself.
  void close();

  const std::filesystem::path& socket_path() const { return path_; }

 private:
  SingleInstanceGuard(std::filesystem::path path, UniqueFd listener, UniqueFd wake);
  void listen_loop(std::stop_token stop);
  void take_one(int fd);
  void deliver(SecondLaunch launch);

  std::filesystem::path path_;
  UniqueFd listener_;
  UniqueFd wake_;  // eventfd: ends the listener's poll
  std::mutex mutex_;  // guards the two fields below, which serve() and the listener share
  OnMessage on_message_;
  std::deque<SecondLaunch> held_;  // taken before serve()
  NamedThread thread_;  // last: stops before the fds it polls are closed
};

}  // namespace framework
