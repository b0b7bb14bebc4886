// The DevTools connection over a pair of pipes standing in for the browser.
#include "framework/chromium/cdp_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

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

}  // namespace
}  // namespace framework
