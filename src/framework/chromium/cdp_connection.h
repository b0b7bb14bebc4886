// The DevTools protocol over the browser's pipe: commands with ids, their replies, and events,
// each message one JSON text ended by a NUL byte.
//
// Thread: the main thread only. Replies to send() arrive through its callback when the event loop
// reads them; call() waits for its own reply and sets every other message it reads aside for the
// loop, so no callback or event handler runs inside call().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace framework {

using CdpReply = std::function<void(Result<nlohmann::json>)>;

class CdpConnection {
 public:
  CdpConnection(int to_browser, int from_browser);

  int read_fd() const { return from_; }

  // Sends a command; `done` gets its result (or the protocol's error message) from the loop.
  void send(const std::string& method, nlohmann::json params, const std::string& session = {},
            CdpReply done = nullptr);
  // Sends a command whose params are `params` plus one member `name` holding `text`, a string
  // that needs no JSON escaping (Base64): large bodies are not copied through the JSON writer.
  void send_with_text(const std::string& method, const nlohmann::json& params,
                      std::string_view name, std::string_view text, const std::string& session);
  // Sends a command and waits for its reply, at most `timeout_ms`.
  Result<nlohmann::json> call(const std::string& method, nlohmann::json params,
                              const std::string& session = {}, int timeout_ms = 10000);

  // Reads what the pipe holds (without blocking) and hands out every complete message: replies to
  // their callbacks, events to `on_event(method, params, session)`. Answers false once the pipe
  // is closed (the browser has gone).
  bool pump(const std::function<void(const std::string&, const nlohmann::json&,
                                     const std::string&)>& on_event);
  bool closed() const { return closed_; }

 private:
  bool read_available(int timeout_ms);
  void write_message(std::string text);
  bool next_message(nlohmann::json& out);
  void dispatch(nlohmann::json message,
                const std::function<void(const std::string&, const nlohmann::json&,
                                         const std::string&)>& on_event);

  int to_;
  int from_;
  std::uint64_t next_id_ = 0;
  std::string buffer_;
  std::deque<nlohmann::json> set_aside_;
  std::map<std::uint64_t, CdpReply> waiting_;
  bool closed_ = false;
};

}  // namespace framework
