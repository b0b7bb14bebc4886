#include "framework/chromium/cdp_connection.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "platform/log.h"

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

}  // namespace

CdpConnection::CdpConnection(int to_browser, int from_browser) : to_(to_browser), from_(from_browser) {}

void CdpConnection::send(const std::string& method, nlohmann::json params,
                         const std::string& session, CdpReply done) {
  const std::uint64_t id = ++next_id_;
  nlohmann::json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  write_message(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (closed_) {
    if (done) done(fail("the browser has gone"));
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
  text.push_back('\0');
  std::string_view rest = text;
  while (!rest.empty() && !closed_) {
    const ssize_t n = write(to_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{to_, POLLOUT, 0};
        poll(&p, 1, 1000);
        continue;
      }
      closed_ = true;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

Result<nlohmann::json> CdpConnection::call(const std::string& method, nlohmann::json params,
                                           const std::string& session, int timeout_ms) {
  std::optional<Result<nlohmann::json>> got;
  send(method, std::move(params), session, [&got](Result<nlohmann::json> r) { got = std::move(r); });
  const std::uint64_t id = next_id_;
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
      return fail(closed_ ? "the browser has gone" : method + ": no reply from the browser");
    }
  }
  return *got;
}

bool CdpConnection::read_available(int timeout_ms) {
  pollfd p{from_, POLLIN, 0};
  const int ready = poll(&p, 1, timeout_ms);
  if (ready <= 0) return false;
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
    const auto end = buffer_.find('\0');
    if (end == std::string::npos) return false;
    out = nlohmann::json::parse(std::string_view(buffer_).substr(0, end), nullptr, false);
    buffer_.erase(0, end + 1);
    // Every message of the protocol is an object; anything else is dropped.
    if (out.is_object()) return true;
  }
}

bool CdpConnection::pump(const std::function<void(const std::string&, const nlohmann::json&,
                                                  const std::string&)>& on_event) {
  while (!set_aside_.empty()) {
    auto message = std::move(set_aside_.front());
    set_aside_.pop_front();
    dispatch(std::move(message), on_event);
  }
  while (read_available(0)) {
  }
  nlohmann::json message;
  while (next_message(message)) dispatch(std::move(message), on_event);
  if (closed_) {
    // Whatever still waits for a reply will never get one.
    auto waiting = std::move(waiting_);
    for (auto& [id, done] : waiting) done(fail("the browser has gone"));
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
  contained(method->get_ref<const std::string&>(), [&] {
    on_event(method->get<std::string>(), object_member(message, "params"), session_id);
  });
}

}  // namespace framework
