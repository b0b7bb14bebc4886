#include "session/chat_queues.h"

#include <gtest/gtest.h>

namespace session {
namespace {

TEST(ChatQueuesTest, PendingKeepsTheNewest100InOrderAndNumbersFromOne) {
  ChatQueues q;
  for (int i = 1; i <= 101; ++i) q.relay_in("v1", "m" + std::to_string(i));
  const auto got = q.drain_pending();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), (ChatMessage{2, "v1", "m2"}));
  EXPECT_EQ(got.back(), (ChatMessage{101, "v1", "m101"}));
  EXPECT_TRUE(q.drain_pending().empty());
}

TEST(ChatQueuesTest, SequenceNumbersAreNeverReusedAfterADrain) {
  ChatQueues q;
  q.relay_in("a", "x");
  EXPECT_EQ(q.drain_pending().at(0).seq, 1u);
  q.relay_in("b", "y");
  EXPECT_EQ(q.drain_pending().at(0).seq, 2u);
}

TEST(ChatQueuesTest, OutboxKeepsTheNewest100InOrder) {
  ChatQueues q;
  for (int i = 1; i <= 150; ++i) q.send(std::to_string(i));
  const auto got = q.drain_outbox();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), "51");
  EXPECT_EQ(got.back(), "150");
  EXPECT_TRUE(q.drain_outbox().empty());
}

}  // namespace
}  // namespace session
