#include "command/audit_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace audit {
namespace {

std::vector<std::string> ids(std::size_t from, std::size_t to) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < to; ++i) out.push_back("v" + std::to_string(i));
  return out;
}

TEST(AuditState, ActiveViewerList) {
  AuditState state;
  for (const auto& id : ids(0, 65)) state.open_viewer(id);
  // The 65th distinct open evicted the oldest; the newest is last.
  EXPECT_EQ(state.active_viewers(), ids(1, 65));

  state.open_viewer("v10");  // already listed
  state.open_viewer("");     // never listed
  EXPECT_EQ(state.active_viewers(), ids(1, 65));

  state.close_viewer("v10");
  state.close_viewer("unknown");
  auto want = ids(1, 65);
  std::erase(want, "v10");
  EXPECT_EQ(state.active_viewers(), want);
}

TEST(AuditState, EntriesGoToTheNewestViewerAndLeaveInBatches) {
  AuditState state;
  state.push(0, "no viewer", 1);
  EXPECT_EQ(state.ring_size(), 0u);

  state.open_viewer("A");
  state.open_viewer("B");
  state.push(0, "b1", 2);
  state.close_viewer("B");
  state.push(1, "a1", 3);
  state.open_viewer("B");
  state.push(0, "b2", 4);
  state.close_viewer("B");
  state.push(0, "a2", 5);

  const std::vector<HidAuditBatch> want = {
      {"B", {{"b1", "B", 2, 0}, {"b2", "B", 4, 0}}},
      {"A", {{"a1", "A", 3, 1}, {"a2", "A", 5, 0}}},
  };
  EXPECT_EQ(state.drain_batches(), want);
  EXPECT_EQ(state.ring_size(), 0u);
  EXPECT_TRUE(state.drain_batches().empty());
}

TEST(AuditState, FullRingDropsItsOldestEntry) {
  AuditState state;
  state.open_viewer("A");
  for (std::uint64_t i = 0; i < kMaxHidRingEntries + 1; ++i) state.push(0, std::to_string(i), i);
  auto batches = state.drain_batches();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].entries.size(), kMaxHidRingEntries);
  EXPECT_EQ(batches[0].entries.front().text, "1");
  EXPECT_EQ(batches[0].entries.back().text, "4096");
}

TEST(AuditState, SwitchOffDropsTheInputWorkersEntries) {
  AuditState state;
  // The input worker holds a copy of the state start-up built: both are the same state.
  AuditState worker_copy = state;
  state.open_viewer("switch-test");
  EXPECT_FALSE(worker_copy.hid_audit_enabled());
  worker_copy.push_hid_entry(0, "dropped");
  EXPECT_EQ(state.ring_size(), 0u);
  state.set_hid_audit_enabled(true);
  worker_copy.push_hid_entry(0, "kept");
  auto batches = state.drain_batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].entries.at(0).text, "kept");
  EXPECT_GT(batches[0].entries.at(0).timestamp_ms, 1'600'000'000'000u);
}

}  // namespace
}  // namespace audit
