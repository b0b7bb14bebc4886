#include "session/chat_commands.h"

#include <gtest/gtest.h>

#include "shell/shell_app.h"

namespace session {
namespace {

using framework::Json;
using shell::show;

TEST(ChatCommands, RelayedMessagesReachTheDrainNewest100) {
  shell::ShellApp app;
  (void)app.call("chat_drain_pending");
  for (int i = 1; i <= 101; ++i) {
    ASSERT_EQ(
        show(app.call("chat_relay_in", Json{{"from", "v1"}, {"text", "m" + std::to_string(i)}})),
        "ok null");
  }
  const auto answer = app.call("chat_drain_pending");
  ASSERT_TRUE(answer.ok);
  const Json got = std::get<Json>(answer.reply);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front()["text"], "m2");
  EXPECT_EQ(got.back()["text"], "m101");
  EXPECT_EQ(got.back()["seq"].get<std::uint64_t>(), got.front()["seq"].get<std::uint64_t>() + 99);
  EXPECT_EQ(got.front().dump().substr(0, 7), R"({"seq":)");
  EXPECT_EQ(show(app.call("chat_drain_pending")), "ok []");
}

TEST(ChatCommands, TextThatIsNotAStringQueuesNothing) {
  shell::ShellApp app;
  (void)app.call("chat_drain_pending");
  EXPECT_EQ(show(app.call("chat_relay_in", Json{{"from", "v1"}, {"text", 42}})),
            "error invalid args `text` for command `chat_relay_in`: invalid type: integer `42`, "
            "expected a string");
  EXPECT_EQ(show(app.call("chat_drain_pending")), "ok []");
}

TEST(ChatCommands, OutboxRoundTrip) {
  shell::ShellApp app;
  (void)app.call("chat_drain_outbox");
  ASSERT_EQ(show(app.call("chat_send", Json{{"text", "bonjour"}})), "ok null");
  ASSERT_EQ(show(app.call("chat_send", Json{{"text", "merci"}})), "ok null");
  EXPECT_EQ(show(app.call("chat_drain_outbox")), R"(ok ["bonjour","merci"])");
  EXPECT_EQ(show(app.call("chat_drain_outbox")), "ok []");
}

TEST(ChatCommands, WindowIsShownTitledAndBuiltAgainAfterItsClose) {
  shell::ShellApp app;
  EXPECT_EQ(show(app.call("open_chat_window")), "ok null");
  EXPECT_TRUE(app.window("chat").visible);
  EXPECT_TRUE(app.window("chat").focused);
  EXPECT_EQ(
      show(app.call("chat_set_title", Json{{"title", "Velmora Lite — Session chat"}}, "chat")),
      "ok null");
  EXPECT_EQ(app.window("chat").title_text, "Velmora Lite — Session chat");
  ASSERT_TRUE(app.window("chat").destroy());
  EXPECT_EQ(show(app.call("chat_set_title", Json{{"title", "x"}})), "ok null");
  EXPECT_EQ(app.fake().fake_window("chat"), nullptr);
  EXPECT_EQ(show(app.call("open_chat_window")), "ok null");
  EXPECT_EQ(app.window("chat").title_text, "Velmora — Messagerie");
  EXPECT_EQ(app.window("chat").min_size, (framework::Size{320, 420}));
  EXPECT_TRUE(app.window("chat").visible);
  EXPECT_TRUE(app.window("chat").focused);
}

}  // namespace
}  // namespace session
