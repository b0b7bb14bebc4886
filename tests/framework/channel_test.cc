#include "framework/channel.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST_F(ChannelFixture, PageGoneNoticeRunsOnceWhenThePageGoes) {
  auto ch = core.handle().channel("main", "__CHANNEL__:1");
  ASSERT_TRUE(ch);
  int notices = 0;
  ch->on_page_gone([&notices] { ++notices; });
  runtime.navigate("main");
  runtime.navigate("main");
  EXPECT_EQ(notices, 1);
  // Asked for once the page has gone: at once.
  ch->on_page_gone([&notices] { ++notices; });
  EXPECT_EQ(notices, 2);
  // A removed notice does not run; a window destroyed closes its channels too.
  auto fresh = core.handle().channel("main", "__CHANNEL__:2");
  ASSERT_TRUE(fresh);
  fresh->on_page_gone([&notices] { ++notices; });
  fresh->on_page_gone(nullptr);
  ASSERT_TRUE(runtime.fake_window("main")->destroy());
  EXPECT_EQ(notices, 2);
  EXPECT_FALSE(fresh->send(Json(1)));
}

// A page that takes each message only when the test says so.
class HeldSink : public ChannelSink {
 public:
  Result<std::size_t> deliver(const std::string&, std::uint64_t, std::uint32_t, std::uint64_t,
                              Reply, std::function<void()> taken) override {
    std::lock_guard lock(mutex);
    held.push_back(std::move(taken));
    return std::size_t{1} << 20;
  }
  bool may_wait() const override { return waits; }
  void take_one() {
    std::function<void()> taken;
    {
      std::lock_guard lock(mutex);
      taken = std::move(held.front());
      held.erase(held.begin());
    }
    taken();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return held.size();
  }
  std::mutex mutex;
  std::vector<std::function<void()>> held;
  bool waits = true;
};

TEST(ChannelFlow, ASendWaitsForRoomAndFailsOnceThePageIsGone) {
  auto sink = std::make_shared<HeldSink>();
  PageChannels pages;
  Channel ch = pages.make(sink, "main", 1, 1);
  // Four 1 MiB messages wait: the bound is reached but not passed, so the fifth goes out.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ch.send(Json(i)));
  std::atomic<int> sent{0};
  std::thread producer([&] {
    while (ch.send(Json("more"))) ++sent;
  });
  // The producer is held until the page takes a message, then sends exactly one more.
  sink->take_one();
  while (sink->count() < 5) std::this_thread::yield();
  EXPECT_EQ(sink->count(), 5u);
  pages.page_changed("main", 2);
  producer.join();
  EXPECT_EQ(sent.load(), 1);
  EXPECT_EQ(sink->count(), 5u);
}

TEST(ChannelFlow, TheDeliveringThreadNeverWaits) {
  auto sink = std::make_shared<HeldSink>();
  sink->waits = false;
  PageChannels pages;
  Channel ch = pages.make(sink, "main", 1, 1);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(ch.send(Json(i)));
  EXPECT_EQ(sink->count(), 10u);
}

TEST_F(ChannelFixture, ChannelOfAMissingWindowIsRefused) {
  EXPECT_FALSE(core.handle().channel("chat", "__CHANNEL__:1"));
}

}  // namespace
}  // namespace framework
