#include "framework/chromium/cdp_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "framework/window.h"
#include "platform/log.h"
#include "platform/serving_thread.h"

namespace framework {
namespace {

constexpr std::string_view kLog = "tessaline_pro::framework";

// A member of `message` that must be an object; anything else reads as an empty one.
nlohmann::json object_member(const nlohmann::json& message, const char* name) {
  auto it = message.find(name);
  return it != message.end() && it->is_object() ? *it : nlohmann::json::object();
}

Result<nlohmann::json> result_of(const nlohmann::json& message) {
  if (auto e = message.find("error"); e != message.end()) {
    const auto text = e->is_object() ? e->find("message") : e->end();
    return fail(text != e->end() && text->is_string() ? text->get<std::string>()
                                                      : std::string("DevTools error"));
  }
  return object_member(message, "result");
}

// Runs a handler of a message; a message whose shape the handler did not expect (a member of
// another type) is bad input from the browser: dropped with a line, never the end of the program.
template <class F>
void contained(std::string_view what, F&& handler) {
  try {
    handler();
  } catch (const nlohmann::json::exception& e) {
    hostlog::warn(kLog, "message DevTools ignoré ({}) : {}", what, e.what());
  }
}

// The index of the quote that closes the JSON string opened at `open`: the first quote after an
// even number of backslashes (the opening quote bounds the count); length - 1 when there is none.
std::size_t closing_quote(const char* text, std::size_t open, std::size_t length) {
  for (std::size_t from = open + 1;;) {
    const void* q = std::memchr(text + from, '"', length - from);
    if (q == nullptr) return length - 1;
    const auto close = static_cast<std::size_t>(static_cast<const char*>(q) - text);
    std::size_t backslashes = 0;
    while (text[close - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return close;
    from = close + 1;
  }
}

// Calls `each(open, close)` for every JSON string of `text`, quotes included.
template <class F>
void for_each_string(const char* text, std::size_t length, F each) {
  for (std::size_t at = 0; at < length;) {
    const void* q = std::memchr(text + at, '"', length - at);
    if (q == nullptr) return;
    const auto open = static_cast<std::size_t>(static_cast<const char*>(q) - text);
    const std::size_t close = closing_quote(text, open, length);
    each(open, close);
    at = close + 1;
  }
}

}  // namespace

std::size_t longest_json_string(const char* text, std::size_t length) {
  std::size_t longest = 0;
  for_each_string(text, length, [&](std::size_t open, std::size_t close) {
    longest = std::max(longest, close + 1 - open);
  });
  return longest;
}

std::size_t omit_long_strings(char* text, std::size_t length, std::size_t max) {
  std::size_t in = 0;
  std::size_t out = 0;
  for_each_string(text, length, [&](std::size_t open, std::size_t close) {
    const std::size_t size = close + 1 - open;
    if (size <= max) return;
    // What lies before the string is kept as it is; the stand-in is never longer than the string.
    std::memmove(text + out, text + in, open - in);
    out += open - in;
    const std::string stand_in = fmt::format("{{\"omittedBytes\":{}}}", size);
    if (stand_in.size() > size) {
      std::memmove(text + out, text + open, size);
      out += size;
    } else {
      std::memcpy(text + out, stand_in.data(), stand_in.size());
      out += stand_in.size();
    }
    in = close + 1;
  });
  std::memmove(text + out, text + in, length - in);
  return out + length - in;
}

CdpConnection::CdpConnection(int to_browser, int from_browser, std::size_t max_string)
    : to_(to_browser), from_(from_browser), max_string_(max_string) {
  const int flags = fcntl(to_, F_GETFL);
  if (flags >= 0) (void)fcntl(to_, F_SETFL, flags | O_NONBLOCK);
}

void CdpConnection::send(const std::string& method, nlohmann::json params,
                         const std::string& session, CdpReply done) {
  const std::uint64_t id = ++next_id_;
  nlohmann::json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  write_message(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (closed_) {
    if (done) done(fail(std::string(kBrowserGoneText)));
    return;
  }
  if (done) waiting_.emplace(id, std::move(done));
}

void CdpConnection::send_with_text(const std::string& method, const nlohmann::json& params,
                                   std::string_view name, std::string_view text,
                                   const std::string& session) {
  nlohmann::json head{{"id", ++next_id_}, {"method", method}};
  if (!session.empty()) head["sessionId"] = session;
  std::string p = params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  p.pop_back();  // the closing brace of the params object
  std::string message = head.dump();
  message.pop_back();
  message.reserve(message.size() + p.size() + name.size() + text.size() + 32);
  message += ",\"params\":";
  message += p;
  if (p.size() > 1) message += ',';
  message += '"';
  message += name;
  message += "\":\"";
  message += text;
  message += "\"}}";
  write_message(std::move(message));
}

void CdpConnection::write_message(std::string text) {
  if (closed_) return;
  text.push_back('\0');
  out_.push_back(std::move(text));
  flush();
}

void CdpConnection::flush() {
  while (!out_.empty() && !closed_) {
    const std::string& front = out_.front();
    const ssize_t n = write(to_, front.data() + out_sent_, front.size() - out_sent_);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return;
      closed_ = true;
      break;
    }
    out_sent_ += static_cast<std::size_t>(n);
    if (out_sent_ == front.size()) {
      out_.pop_front();
      out_sent_ = 0;
    }
  }
  if (closed_) {
    out_.clear();
    out_sent_ = 0;
  }
}

Result<nlohmann::json> CdpConnection::call(const std::string& method, nlohmann::json params,
                                           const std::string& session, int timeout_ms) {
  std::optional<Result<nlohmann::json>> got;
  send(method, std::move(params), session, [&got](Result<nlohmann::json> r) { got = std::move(r); });
  const std::uint64_t id = next_id_;
  // A page call that waits for the browser has a bound for all its round trips together.
  timeout_ms = static_cast<int>(
      platform::browser_wait(std::chrono::milliseconds(timeout_ms), method).count());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!got) {
    nlohmann::json message;
    if (next_message(message)) {
      if (message.contains("id") && message["id"] == id) {
        got = result_of(message);
        waiting_.erase(id);
      } else {
        set_aside_.push_back(std::move(message));
      }
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (closed_ || left.count() <= 0 || !read_available(static_cast<int>(left.count()))) {
      waiting_.erase(id);
      return fail(closed_ ? std::string(kBrowserGoneText) : method + ": no reply from the browser");
    }
  }
  return *got;
}

// Waits at most `timeout_ms` for the pipe to hold something or to take more of what waits to go
// out, and does both; answers false when neither happened.
bool CdpConnection::read_available(int timeout_ms) {
  pollfd p[2] = {{from_, POLLIN, 0}, {writing() ? to_ : -1, POLLOUT, 0}};
  const int ready = poll(p, 2, timeout_ms);
  if (ready <= 0) return false;
  if (p[1].revents != 0) flush();
  if (p[0].revents == 0) return !closed_;
  char buf[65536];
  const ssize_t n = read(from_, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool CdpConnection::next_message(nlohmann::json& out) {
  for (;;) {
    char* begin = buffer_.data() + start_;
    const std::size_t available = buffer_.size() - start_;
    const void* nul = std::memchr(begin + scanned_, '\0', available - scanned_);
    if (nul == nullptr) {
      scanned_ = available;
      drop_handed_out();
      return false;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nul) - begin);
    // Nothing of a message that holds a string too long to keep is used but its short fields.
    const std::size_t length =
        end > max_string_ && longest_json_string(begin, end) > max_string_
            ? omit_long_strings(begin, end, std::min(max_string_, kMaxKeptString))
            : end;
    out = nlohmann::json::parse(std::string_view(begin, length), nullptr, false);
    start_ += end + 1;
    scanned_ = 0;
    // Every message of the protocol is an object; anything else is dropped.
    if (out.is_object()) return true;
  }
}

void CdpConnection::drop_handed_out() {
  if (start_ == buffer_.size()) {
    // A large message leaves a large buffer behind: give the memory back.
    if (buffer_.capacity() > (1u << 20)) {
      std::string().swap(buffer_);
    } else {
      buffer_.clear();
    }
    start_ = 0;
  } else if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
}

bool CdpConnection::holds_messages() const {
  if (!set_aside_.empty()) return true;
  const std::size_t unscanned = start_ + scanned_;
  return std::memchr(buffer_.data() + unscanned, '\0', buffer_.size() - unscanned) != nullptr;
}

bool CdpConnection::pump(const std::function<void(const std::string&, const nlohmann::json&,
                                                  const std::string&)>& on_event) {
  while (read_available(0)) {
  }
  // What a call() set aside came before everything still in the buffer. A handler may make such a
  // call itself (a window command run inside the loop), so the set-aside messages go first each
  // time round: an event never overtakes one the browser sent before it.
  for (;;) {
    nlohmann::json message;
    if (!set_aside_.empty()) {
      message = std::move(set_aside_.front());
      set_aside_.pop_front();
    } else if (!next_message(message)) {
      break;
    }
    dispatch(std::move(message), on_event);
  }
  if (closed_) {
    // Whatever still waits for a reply will never get one.
    auto waiting = std::move(waiting_);
    for (auto& [id, done] : waiting) done(fail(std::string(kBrowserGoneText)));
  }
  return !closed_;
}

void CdpConnection::dispatch(nlohmann::json message,
                             const std::function<void(const std::string&, const nlohmann::json&,
                                                      const std::string&)>& on_event) {
  if (auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
    auto it = waiting_.find(id->get<std::uint64_t>());
    if (it == waiting_.end()) return;
    auto done = std::move(it->second);
    waiting_.erase(it);
    contained("réponse", [&] { done(result_of(message)); });
    return;
  }
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string() || method->get_ref<const std::string&>().empty()) {
    return;
  }
  const auto session = message.find("sessionId");
  const std::string session_id =
      session != message.end() && session->is_string() ? session->get<std::string>() : "";
  // The params by reference: a page call's body is inside them.
  static const nlohmann::json kNoParams = nlohmann::json::object();
  const auto params = message.find("params");
  const nlohmann::json& event_params =
      params != message.end() && params->is_object() ? *params : kNoParams;
  contained(method->get_ref<const std::string&>(), [&] {
    on_event(method->get<std::string>(), event_params, session_id);
  });
}

}  // namespace framework
