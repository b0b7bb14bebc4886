#include "supervisor_pipe/cpu_temp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <limits>

#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/testing/fake_pipe.h"

namespace supervisor_pipe {
namespace {

std::string reply(std::string_view magic, std::uint8_t presence, float value) {
  std::string r(magic);
  append_u8(r, presence);
  append_u32(r, std::bit_cast<std::uint32_t>(value));
  return r;
}

TEST(CpuTemp, ExchangeOutcomes) {
  struct Case {
    std::string_view name;
    std::vector<int> outcomes;
    std::string reply;
    std::optional<float> want;
    std::size_t want_connects;
  };
  const Case kCases[] = {
      {"value", {0}, reply("CTR1", 1, 47.5f), 47.5f, 1},
      {"any presence byte but 0 counts", {0}, reply("CTR1", 9, 30.0f), 30.0f, 1},
      {"no value", {0}, reply("CTR1", 0, 47.5f), std::nullopt, 1},
      {"not finite",
       {0},
       reply("CTR1", 1, std::numeric_limits<float>::quiet_NaN()),
       std::nullopt,
       1},
      {"infinite", {0}, reply("CTR1", 1, std::numeric_limits<float>::infinity()), std::nullopt, 1},
      {"other magic", {0}, reply("CTRX", 1, 47.5f), std::nullopt, 1},
      {"closed before 9 bytes", {0}, reply("CTR1", 1, 47.5f).substr(0, 7), std::nullopt, 1},
      {"no pipe: no wait", {}, "", std::nullopt, 1},
      {"busy, then served", {EAGAIN, 0}, reply("CTR1", 1, 40.0f), 40.0f, 2},
      {"busy twice", {EAGAIN, EAGAIN}, "", std::nullopt, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePipeConnector connector;
    connector.outcomes.assign(c.outcomes.begin(), c.outcomes.end());
    connector.stream->reply = c.reply;
    EXPECT_EQ(ask_cpu_temperature(connector), c.want);
    EXPECT_EQ(connector.connects.size(), c.want_connects);
    EXPECT_EQ(connector.waits.size(), c.want_connects - 1);
    if (!connector.waits.empty()) {
      EXPECT_EQ(connector.waits[0], std::chrono::seconds(1));
    }
    if (c.outcomes.size() == 1) {
      EXPECT_EQ(connector.stream->written, "CTQ1");
      EXPECT_EQ(connector.io_limits[0], std::chrono::seconds(3));
    }
  }
}

TEST(CpuTemp, AbsenceReplacesAGoodValue) {
  CpuTempCache cache;
  FakePipeConnector good;
  good.outcomes = {0};
  good.stream->reply = reply("CTR1", 1, 47.5f);
  ASSERT_TRUE(cache.try_begin());
  query_cpu_temperature(cache, good);
  EXPECT_EQ(cache.read(), 47.5f);
  EXPECT_FALSE(cache.running());

  FakePipeConnector absent;
  ASSERT_TRUE(cache.try_begin());
  query_cpu_temperature(cache, absent);
  EXPECT_EQ(cache.read(), std::nullopt);
}

TEST(CpuTemp, OneRefreshAtATime) {
  CpuTempCache cache;
  FakePipeConnector connector;
  connector.outcomes = {0, 0};
  connector.stream->reply = reply("CTR1", 1, 50.0f);
  std::vector<std::function<void()>> started;
  auto start = [&](std::function<void()> body) {
    started.push_back(std::move(body));
    return true;
  };
  for (int i = 0; i < 10; ++i) start_cpu_temp_refresh(cache, connector, start);
  ASSERT_EQ(started.size(), 1u);
  started[0]();
  EXPECT_EQ(cache.read(), 50.0f);
  start_cpu_temp_refresh(cache, connector, start);
  EXPECT_EQ(started.size(), 2u);

  // A thread that cannot start leaves no refresh marked as running.
  CpuTempCache other;
  start_cpu_temp_refresh(other, connector, [](std::function<void()>) { return false; });
  EXPECT_FALSE(other.running());
}

}  // namespace
}  // namespace supervisor_pipe
