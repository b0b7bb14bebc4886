// Serves every supervisor pipe with scripted replies. Each pipe is in one of three modes: "serve"
// (listening), "busy" (its socket exists but takes no connection, as a pipe with no free
// instance) or "absent" (no socket). Each connection runs on a thread of its own; the main loop
// owns the listening sockets and calls `accept_on` when one is ready.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "platform/result.h"
#include "platform/unique_fd.h"
#include "supervisor_pipe/pipe_stream.h"

namespace stub {

class PipeServer {
 public:
  // Creates `folder` (0755) when missing and serves every pipe with its default reply. With
  // `listening` false the sockets are bound but take connections only after `listen_all`, so
  // that a process can bind as root and listen under another uid.
  PipeServer(std::filesystem::path folder, bool listening);
  // Ends every connection, joins their threads and removes the sockets.
  ~PipeServer();

  // {"mode": "serve" | "busy" | "absent", "replies": [one reply per connection, in order],
  //  "reply": the reply once the list is used up, "stop_stream": true (ends a stream of secure
  //  frames that has no count)}; each key is optional.
  Result<void> configure(const std::string& pipe, const nlohmann::json& config);

  Result<void> listen_all();

  // The listening sockets, for the main loop's poll.
  std::map<int, std::string> listeners() const;
  void accept_on(const std::string& pipe);

 private:
  struct Pipe {
    std::string mode = "absent";
    UniqueFd socket;
    std::deque<nlohmann::json> replies;
    nlohmann::json reply;
    bool stop_stream = false;
  };
  struct Connection {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Result<void> set_mode(const std::string& name, Pipe& pipe, const std::string& mode);
  nlohmann::json next_reply(const std::string& pipe);
  void serve(const std::string& pipe, UniqueFd fd, std::stop_token stop);
  // Sends `reply` as the pipe answers; false once the connection is over.
  bool respond(const std::string& pipe, supervisor_pipe::PipeStream& stream,
               const nlohmann::json& scripted, std::stop_token stop);
  // Writes the secure frames of a {"stream": ...} reply; false once the connection is over.
  bool stream_frames(const std::string& pipe, supervisor_pipe::PipeStream& stream,
                     const nlohmann::json& config, std::stop_token stop);
  // Waits until the client closes its end or the server stops.
  void wait_for_close(supervisor_pipe::PipeStream& stream);
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop);

  std::filesystem::path folder_;
  bool listening_;
  mutable std::mutex mu_;  // guards pipes_, open_fds_, connections_
  std::map<std::string, Pipe> pipes_;
  std::set<int> open_fds_;
  std::condition_variable_any wake_;
  // Declared last: connection threads use everything above until they are joined.
  std::list<Connection> connections_;
};

}  // namespace stub
