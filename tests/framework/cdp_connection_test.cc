#include "framework/chromium/cdp_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(OmitLongStrings, LongStringsBecomeTheirLength) {
  struct Case { std::string_view name; std::string text; std::size_t max; std::string want; };
  const Case kCases[] = {
      {"nothing long", R"({"a":"bc","d":[1,"e"]})", 10, R"({"a":"bc","d":[1,"e"]})"},
      {"a long value", R"({"a":"0123456789012345678901234","b":1})", 5,
       R"({"a":{"omittedBytes":27},"b":1})"},
      {"escaped quotes inside", R"({"a":"x\"y\"zzzzzzzzzzzzzzzzzzzz","b":"c"})", 5,
       R"({"a":{"omittedBytes":28},"b":"c"})"},
      {"an escaped backslash before the closing quote",
       R"({"a":"abcdefghijklmnopqrstuvw\\","b":"c"})", 5, R"({"a":{"omittedBytes":27},"b":"c"})"},
      {"a stand-in longer than the string is not used", R"(["abcdefg"])", 5, R"(["abcdefg"])"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    text.resize(omit_long_strings(text.data(), text.size(), c.max));
    EXPECT_EQ(text, c.want);
  }
  const std::string text = R"({"a":"x\"y\"z","b":"c"})";
  EXPECT_EQ(longest_json_string(text.data(), text.size()), 9u);
}

struct PipePair {
  int to[2];
  int from[2];
  PipePair() {
    EXPECT_EQ(pipe2(to, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from, O_CLOEXEC | O_NONBLOCK), 0);
  }
  ~PipePair() {
    for (int fd : {to[0], to[1], from[0], from[1]}) close(fd);
  }
  void browser_writes(std::string_view bytes) const {
    ASSERT_EQ(write(from[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

TEST(CdpConnection, MessagesInPiecesAndAMessageTooLongToParse) {
  PipePair pipes;
  CdpConnection cdp(pipes.to[1], pipes.from[0], /*max_string=*/1000);
  std::vector<std::string> seen;
  const auto on_event = [&](const std::string& method, const nlohmann::json& params,
                            const std::string& session) {
    seen.push_back(method + " " + params.dump() + " " + session);
  };
  const std::string huge(5000, 'A');
  const std::string stream = std::string(R"({"method":"A.one","params":{"n":1}})") + '\0' +
                             R"({"method":"Fetch.requestPaused","params":{"requestId":"r1",)" +
                             R"("request":{"postData":")" + huge + R"(","url":"u"}},"sessionId":"S"})" +
                             '\0' + R"({"method":"A.two","params":{}})" + '\0';
  // Pieces cut inside messages, and one piece holding the end of one and the start of another.
  std::size_t from = 0;
  for (const std::size_t cut : {std::size_t{10}, std::size_t{300}, std::size_t{5060}, stream.size()}) {
    pipes.browser_writes(std::string_view(stream).substr(from, cut - from));
    from = cut;
    EXPECT_TRUE(cdp.pump(on_event));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(A.one {"n":1} )",
                      R"(Fetch.requestPaused {"request":{"postData":{"omittedBytes":5002},"url":"u"},"requestId":"r1"} S)",
                      R"(A.two {} )"}));
}

}  // namespace
}  // namespace framework
