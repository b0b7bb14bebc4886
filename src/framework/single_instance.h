// The single-instance guard: a Unix stream socket named after the application identifier in a
// private (0700) per-user runtime folder. The first instance listens; a later launch connects,
// sends its arguments and working folder, and learns that it must end. A socket file left by a
// dead instance (connection refused) is replaced.
//
// Wire form, one message per connection: JSON {"args": [...], "cwd": "..."} then end of stream.
//
// Thread: acquire() on the main thread; the listener runs on its own thread "single-instance"
// and hands each message to `on_message`, which must be safe to call from there.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/named_thread.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace framework {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstanceGuard {
 public:
  using OnMessage = std::function<void(SecondLaunch)>;

  // Listens as the first instance (a guard), or hands `launch` to the running one (no guard).
  // Until serve() is called, later launches wait in the socket's backlog.
  static Result<std::unique_ptr<SingleInstanceGuard>> acquire(const std::filesystem::path& folder,
                                                              const std::string& identifier,
                                                              const SecondLaunch& launch);
  ~SingleInstanceGuard();

  // Starts the listener thread, which hands each later launch to `on_message`.
  void serve(OnMessage on_message);

  const std::filesystem::path& socket_path() const { return path_; }

 private:
  SingleInstanceGuard(std::filesystem::path path, UniqueFd listener, UniqueFd wake);
  void listen_loop(std::stop_token stop);
  void take_one(int fd);

  std::filesystem::path path_;
  UniqueFd listener_;
  UniqueFd wake_;  // eventfd: ends the listener's poll
  OnMessage on_message_;
  NamedThread thread_;  // last: stops before the fds it polls are closed
};

}  // namespace framework
