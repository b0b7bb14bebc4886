// The DevTools connection over a pair of pipes standing in for the browser.
#include "framework/chromium/cdp_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace framework {
namespace {

struct Pipes {
  Pipes() {
    int to[2], from[2];
    EXPECT_EQ(pipe(to), 0);
    EXPECT_EQ(pipe(from), 0);
    to_read = UniqueFd(to[0]);
    to_write = UniqueFd(to[1]);
    from_read = UniqueFd(from[0]);
    from_write = UniqueFd(from[1]);
  }
  void browser_says(std::string_view text) {
    std::string m(text);
    m.push_back('\0');
    ASSERT_EQ(write(from_write.get(), m.data(), m.size()), static_cast<ssize_t>(m.size()));
  }
  UniqueFd to_read, to_write, from_read, from_write;
};

// Messages of shapes the protocol never uses are bad input: dropped, never thrown out of the
// pump (which would end the program).
TEST(CdpConnection, MessagesOfAnotherShapeAreDropped) {
  Pipes p;
  CdpConnection cdp(p.to_write.get(), p.from_read.get());
  std::optional<Result<nlohmann::json>> reply1, reply2;
  cdp.send("A.one", nlohmann::json::object(), {}, [&](Result<nlohmann::json> r) { reply1 = r; });
  cdp.send("A.two", nlohmann::json::object(), {}, [&](Result<nlohmann::json> r) {
    reply2 = r;
    // A reply handler that reads a member of another type than it expects.
    (void)r->value("x", nlohmann::json::object()).value("y", 0);
  });
  for (const char* m : {R"([1, 2])", R"("text")", "42", "null", R"({"method": 7})",
                        R"({"method": "E.params", "params": [1]})",
                        R"({"method": "E.session", "params": {}, "sessionId": 3})",
                        R"({"method": "E.throws", "params": {"request": "not an object"}})",
                        R"({"id": 1, "error": "not an object"})",
                        R"({"id": 2, "result": {"x": [1]}})",
                        R"({"method": "E.last", "params": {"n": 1}, "sessionId": "s"})"}) {
    p.browser_says(m);
  }
  std::vector<std::string> seen;
  EXPECT_NO_THROW(cdp.pump([&](const std::string& method, const nlohmann::json& params,
                               const std::string& session) {
    seen.push_back(method + " " + params.dump() + " " + session);
    // An event handler that reads a member of another type than it expects.
    (void)params.value("request", nlohmann::json::object()).value("url", "");
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"E.params {} ", "E.session {} ", R"(E.throws {"request":"not an object"} )",
                                            R"(E.last {"n":1} s)"}));
  ASSERT_TRUE(reply1.has_value());
  ASSERT_FALSE(*reply1);
  EXPECT_EQ(reply1->error().text, "DevTools error");
  ASSERT_TRUE(reply2.has_value());
  EXPECT_TRUE(*reply2);
}

// A handler may wait for a reply (a window command run inside the loop): the events its call set
// aside came before those still unread, and are handed out before them, in the browser's order.
TEST(CdpConnection, EventsSetAsideByAHandlersCallKeepTheirPlace) {
  Pipes p;
  CdpConnection cdp(p.to_write.get(), p.from_read.get());
  for (const char* m : {R"({"method": "E.first"})", R"({"method": "E.during"})",
                        R"({"id": 1, "result": {}})", R"({"method": "E.after"})"}) {
    p.browser_says(m);
  }
  std::vector<std::string> seen;
  std::function<void(const std::string&, const nlohmann::json&, const std::string&)> on_event =
      [&](const std::string& method, const nlohmann::json&, const std::string&) {
        seen.push_back(method);
        if (method == "E.first") {
          EXPECT_TRUE(cdp.call("Browser.getWindowBounds", nlohmann::json::object()));
          // A call made by a handler of a set-aside event sets nothing out of order either.
          p.browser_says(R"({"method": "E.inner"})");
          p.browser_says(R"({"id": 2, "result": {}})");
        }
        if (method == "E.during") {
          EXPECT_TRUE(cdp.call("Page.bringToFront", nlohmann::json::object()));
        }
      };
  EXPECT_TRUE(cdp.pump(on_event));
  EXPECT_EQ(seen, (std::vector<std::string>{"E.first", "E.during", "E.after", "E.inner"}));
}

// A call made outside the pump (a task of the loop) may read events with its reply; the pipe will
// not announce them again, so the connection says it holds them until they are handed out.
TEST(CdpConnection, MessagesReadWithAReplyAreHeldUntilPumped) {
  struct Case {
    const char* name;
    std::vector<const char*> browser;  // all in the pipe before the call
    std::string_view tail;             // then the start of a message still on its way
    bool held;
  };
  const char* reply = R"({"id": 1, "result": {}})";
  const char* event = R"({"method": "E.a"})";
  const Case cases[] = {
      {"nothing else", {reply}, "", false},
      {"an event before the reply", {event, reply}, "", true},
      {"an event after the reply", {reply, event}, "", true},
      {"half an event after the reply", {reply}, R"({"method")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipes p;
    CdpConnection cdp(p.to_write.get(), p.from_read.get());
    for (const char* m : c.browser) p.browser_says(m);
    ASSERT_EQ(write(p.from_write.get(), c.tail.data(), c.tail.size()),
              static_cast<ssize_t>(c.tail.size()));
    EXPECT_TRUE(cdp.call("Browser.getVersion", nlohmann::json::object()));
    EXPECT_EQ(cdp.holds_messages(), c.held);
    std::vector<std::string> seen;
    EXPECT_TRUE(cdp.pump([&](const std::string& method, const nlohmann::json&, const std::string&) {
      seen.push_back(method);
    }));
    EXPECT_EQ(seen.size(), c.held ? 1u : 0u);
    EXPECT_FALSE(cdp.holds_messages());
  }
}

// A message larger than the pipe holds does not wait for the browser to read it: it waits in the
// connection and goes out, before any later message, as the browser reads; a call() waits for
// what was queued before it to go out, then for its own reply.
TEST(CdpConnection, SendingNeverWaitsForTheBrowserToRead) {
  Pipes p;
  CdpConnection cdp(p.to_write.get(), p.from_read.get());
  const std::string body(4 * 1024 * 1024, 'A');
  cdp.send_with_text("Fetch.fulfillRequest", {{"requestId", "1"}}, "body", body, "s");
  cdp.send("A.small", nlohmann::json::object());
  EXPECT_TRUE(cdp.writing());

  // The browser: reads everything, and answers the call (id 3) once it has read it.
  std::string read;
  std::thread browser([&] {
    char buf[65536];
    for (int ends = 0; ends < 3;) {
      const ssize_t n = ::read(p.to_read.get(), buf, sizeof buf);
      if (n <= 0) return;
      ends += static_cast<int>(std::count(buf, buf + n, '\0'));
      read.append(buf, static_cast<std::size_t>(n));
    }
    p.browser_says(R"({"id": 3, "result": {"ok": true}})");
  });
  auto r = cdp.call("A.call", nlohmann::json::object(), {}, 10000);
  browser.join();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->value("ok", false));
  EXPECT_FALSE(cdp.writing());

  std::vector<nlohmann::json> messages;
  for (std::size_t at = 0; at < read.size();) {
    const std::size_t end = read.find('\0', at);
    messages.push_back(nlohmann::json::parse(read.substr(at, end - at)));
    at = end + 1;
  }
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["method"], "Fetch.fulfillRequest");
  EXPECT_EQ(messages[0]["params"]["body"].get<std::string>().size(), body.size());
  EXPECT_EQ(messages[1]["method"], "A.small");
  EXPECT_EQ(messages[2]["method"], "A.call");
}

}  // namespace
}  // namespace framework
