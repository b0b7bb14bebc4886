// The DevTools protocol over the browser's pipe: commands with ids, their replies, and events,
// each message one JSON text ended by a NUL byte.
//
// A page decides how large some messages are (a call's body travels inside one), so the reader
// scans every byte it reads once, and a message holding a string longer than kMaxCdpString (the
// body of a page call larger than the framework accepts, in base64) is not parsed as it stands:
// every string in it longer than kMaxKeptString arrives as the object {"omittedBytes": <its
// length in the message, quotes included>}, so such a message costs no more than reading it.
//
// Sending never waits for the browser to read: what the pipe does not take at once waits in order
// and goes out as the pipe drains, each time the connection is pumped (the owner polls
// `write_fd()` for POLLOUT while `writing()`). A window's page assets, megabytes each, then never
// hold the event loop.
//
// Thread: the main thread only. Replies to send() arrive through its callback when the event loop
// reads them; call() waits for its own reply (and for what was queued before it to go out) and
// sets every other message it reads aside for the loop, so no callback or event handler runs
// inside call(). The loop hands out what was set aside before anything read later, also when a
// handler it runs makes a call() of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/call_codec.h"
#include "platform/result.h"

namespace framework {

using CdpReply = std::function<void(Result<nlohmann::json>)>;

// The base64 text of the largest call body the framework accepts (kMaxCallBodyBytes), in quotes.
inline constexpr std::size_t kMaxCdpString = (kMaxCallBodyBytes + 2) / 3 * 4 + 2;
inline constexpr std::size_t kMaxKeptString = 64 * 1024;

// The length of the longest JSON string of `text`, quotes and escapes included.
std::size_t longest_json_string(const char* text, std::size_t length);
// Replaces, in place, each JSON string of `text` longer than `max` bytes (as written, quotes and
// escapes included) with {"omittedBytes":N}; the result is never longer. Answers the new length.
std::size_t omit_long_strings(char* text, std::size_t length, std::size_t max);

class CdpConnection {
 public:
  // `max_string`: the longest string a message may hold and still be parsed as it stands.
  CdpConnection(int to_browser, int from_browser, std::size_t max_string = kMaxCdpString);

  int read_fd() const { return from_; }
  int write_fd() const { return to_; }
  // Whether messages wait for the pipe to take them.
  bool writing() const { return !out_.empty(); }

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

  // Writes what the pipe takes of the waiting messages, reads what it holds (without blocking)
  // and hands out every complete message, in the order the browser sent them: replies to their
  // callbacks, events to
  // `on_event(method, params, session)`. Answers false once the pipe is closed (the browser has
  // gone).
  bool pump(const std::function<void(const std::string&, const nlohmann::json&,
                                     const std::string&)>& on_event);
  bool closed() const { return closed_; }
  // Whether complete messages wait to be handed out that the pipe will not announce again: read
  // by a call() along with its reply. The loop pumps these before it waits on the pipe.
  bool holds_messages() const;

 private:
  bool read_available(int timeout_ms);
  void write_message(std::string text);
  void flush();
  bool next_message(nlohmann::json& out);
  void drop_handed_out();
  void dispatch(nlohmann::json message,
                const std::function<void(const std::string&, const nlohmann::json&,
                                         const std::string&)>& on_event);

  int to_;
  int from_;
  std::size_t max_string_;
  std::uint64_t next_id_ = 0;
  // Bytes read and not yet handed out begin at start_; the first scanned_ of them hold no NUL.
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;
  std::deque<nlohmann::json> set_aside_;
  // Messages the pipe has still to take, NUL included; the first out_sent_ bytes of the first
  // are written.
  std::deque<std::string> out_;
  std::size_t out_sent_ = 0;
  std::map<std::uint64_t, CdpReply> waiting_;
  bool closed_ = false;
};

}  // namespace framework
