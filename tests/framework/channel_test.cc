#include "framework/channel.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/app_handle.h"
#include "framework/fake/fake_runtime.h"

namespace framework {
namespace {

TEST(ParseChannelArgument, Table) {
  struct Case {
    const char* name;
    Json value;
    std::optional<std::uint32_t> want;
  };
  const Case kCases[] = {
      {"channel", "__CHANNEL__:7", 7u},
      {"largest id", "__CHANNEL__:4294967295", 4294967295u},
      {"id overflows", "__CHANNEL__:4294967296", std::nullopt},
      {"no id", "__CHANNEL__:", std::nullopt},
      {"trailing text", "__CHANNEL__:7x", std::nullopt},
      {"sign", "__CHANNEL__:-1", std::nullopt},
      {"other prefix", "__channel__:7", std::nullopt},
      {"number", 7, std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = parse_channel_argument(c.value);
    if (c.want) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, "invalid value: " + c.value.dump() + ", expected a channel");
    }
  }
  // A page's text that is not UTF-8 is refused like any other value, not thrown on.
  auto got = parse_channel_argument(Json("\xff\xfe"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "invalid value: \"\uFFFD\uFFFD\", expected a channel");
}

struct ChannelFixture : ::testing::Test {
  AppCore core{AppConfig{}, Hooks{}, std::make_shared<StateRegistry>(), {}};
  FakeRuntime runtime{core};
  void SetUp() override {
    core.attach_runtime(&runtime);
    WindowDefinition d;
    d.label = "main";
    ASSERT_TRUE(runtime.create_window(d));
  }
};

TEST_F(ChannelFixture, MessagesFromSeveralThreadsKeepOneOrder) {
  auto ch = core.handle().channel("main", "__CHANNEL__:3");
  ASSERT_TRUE(ch);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ch, t] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(ch->send(Json{{"t", t}, {"i", i}}));
    });
  }
  for (auto& t : threads) t.join();
  const auto got = runtime.delivered();
  ASSERT_EQ(got.size(), 200u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].index, i);
    EXPECT_EQ(got[i].channel, 3u);
  }
}

TEST_F(ChannelFixture, SendFailsOnceThePageIsGone) {
  auto ch = core.handle().channel("main", "__CHANNEL__:1");
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->send(Bytes{1, 2, 3}));
  runtime.navigate("main");
  auto r = ch->send(Json("late"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kChannelClosed);
  EXPECT_EQ(runtime.delivered().size(), 1u);
  // A channel handed over by the new page works.
  auto fresh = core.handle().channel("main", "__CHANNEL__:2");
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->send(Json(1)));
}

TEST_F(ChannelFixture, ChannelOfAMissingWindowIsRefused) {
  EXPECT_FALSE(core.handle().channel("chat", "__CHANNEL__:1"));
}

}  // namespace
}  // namespace framework
