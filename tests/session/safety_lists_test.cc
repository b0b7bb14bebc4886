#include "session/safety_lists.h"

#include <gtest/gtest.h>

namespace session {
namespace {

TEST(SafetyListsTest, PullGivesTheLastPushUnchanged) {
  SafetyLists lists;
  EXPECT_EQ(lists.pull(), "[]");
  lists.push("not json at all");
  EXPECT_EQ(lists.pull(), "not json at all");
  lists.push(R"([{"viewerId":"v","code":"1"}])");
  EXPECT_EQ(lists.pull(), R"([{"viewerId":"v","code":"1"}])");
}

TEST(SafetyListsTest, DismissedKeepsTheNewest100WithRepeats) {
  SafetyLists lists;
  lists.dismiss("v0");
  for (int i = 1; i <= 100; ++i) lists.dismiss(i % 2 ? "odd" : "even");
  const auto got = lists.drain_dismissed();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), "odd");
  EXPECT_EQ(got.back(), "even");
  EXPECT_TRUE(lists.drain_dismissed().empty());
}

}  // namespace
}  // namespace session
