#include "input/hid_queue.h"

#include <gtest/gtest.h>

#include "input/hid_runtime.h"
#include "support/log_capture.h"

namespace input {
namespace {

HidCommand absolute(std::int32_t x, std::int32_t y) {
  return MouseCommand{MoveAbsolute{x, y}};
}
HidCommand key_down(std::uint16_t vk) {
  return KeyCommand{KeyDown{vk}};
}

TEST(HidQueue, AbsoluteMovesReplaceOnlyTheNewest) {
  struct Case {
    std::string_view name;
    std::vector<HidCommand> queued;
    HidCommand pushed;
    std::vector<HidCommand> want;
  };
  const Case kCases[] = {
      {"replaces a queued absolute move", {absolute(10, 10)}, absolute(20, 20), {absolute(20, 20)}},
      {"appended behind another command",
       {absolute(10, 10), MouseCommand{ButtonDown{}}},
       absolute(20, 20),
       {absolute(10, 10), MouseCommand{ButtonDown{}}, absolute(20, 20)}},
      {"relative moves never merge",
       {MouseCommand{Move{1, 1}}},
       MouseCommand{Move{2, 2}},
       {MouseCommand{Move{1, 1}}, MouseCommand{Move{2, 2}}}},
      {"an empty queue appends", {}, absolute(5, 5), {absolute(5, 5)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HidQueueContents q;
    q.commands.assign(c.queued.begin(), c.queued.end());
    EXPECT_EQ(push_hid_command(q, c.pushed), 0u);
    EXPECT_EQ(std::vector<HidCommand>(q.commands.begin(), q.commands.end()), c.want);
  }
}

TEST(HidQueue, FullQueueDropsTheOldestAndWarns) {
  LogCapture log;
  HidQueue queue;
  for (std::uint16_t i = 0; i < kHidQueueCapacity; ++i) queue.enqueue(ReleaseKeyCommand{i});
  queue.enqueue(TextCommand{"dernier"});
  const HidQueueContents after = queue.snapshot();
  EXPECT_EQ(after.commands.size(), kHidQueueCapacity);
  EXPECT_EQ(after.commands.front(), HidCommand(ReleaseKeyCommand{1}));
  EXPECT_EQ(after.commands.back(), HidCommand(TextCommand{"dernier"}));
  EXPECT_EQ(after.dropped_total, 1u);
  EXPECT_EQ(log.records(),
            std::vector<std::string>{"WARN tessaline_pro::hid: file HID saturée (4096) : 1 "
                                     "événement(s) les plus anciens abandonnés (cumul 1)"});
}

TEST(HidQueue, DroppedTotalSaturates) {
  HidQueueContents q;
  q.dropped_total = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(add_dropped(q, 5), std::numeric_limits<std::uint64_t>::max());
}

TEST(HidQueue, TakeMarksTheKeyInFlightUntilTheNextTake) {
  HidQueue queue;
  queue.enqueue(key_down(0x11));
  queue.enqueue(MouseCommand{Click{}});
  std::stop_source stop;
  ASSERT_TRUE(queue.take(stop.get_token()));
  EXPECT_EQ(queue.snapshot().key_in_flight, 0x11);
  ASSERT_TRUE(queue.take(stop.get_token()));
  EXPECT_EQ(queue.snapshot().key_in_flight, std::nullopt);
  stop.request_stop();
  EXPECT_FALSE(queue.take(stop.get_token()));
}

TEST(HidQueue, ReleaseAllQueuesHeldInFlightAndQueuedKeysInOrder) {
  HidQueue queue;
  InjectorState state;
  state.note_key_injected(KeyDown{0x10});  // Shift
  state.note_key_injected(KeyDown{0x41});  // A
  queue.enqueue(key_down(0x11));           // Ctrl, taken by the worker below
  std::stop_source stop;
  ASSERT_TRUE(queue.take(stop.get_token()));
  queue.enqueue(key_down(0x42));  // B, still queued
  queue.enqueue(key_down(0x10));  // Shift again: listed once

  queue_release_all_keys(queue, state);
  const auto q = queue.snapshot();
  const std::vector<HidCommand> want = {
      key_down(0x42),          key_down(0x10),          SecureReleaseAllCommand{},
      ReleaseKeyCommand{0x10}, ReleaseKeyCommand{0x41}, ReleaseKeyCommand{0x11},
      ReleaseKeyCommand{0x42}};
  EXPECT_EQ(std::vector<HidCommand>(q.commands.begin(), q.commands.end()), want);
}

TEST(HidQueue, ReleaseAllWithNothingHeldQueuesOnlyTheHelperRelease) {
  HidQueue queue;
  InjectorState state;
  queue_release_all_keys(queue, state);
  const auto q = queue.snapshot();
  EXPECT_EQ(std::vector<HidCommand>(q.commands.begin(), q.commands.end()),
            std::vector<HidCommand>{SecureReleaseAllCommand{}});
}

TEST(InjectorState, PressedKeysAndPointer) {
  InjectorState state;
  state.note_key_injected(KeyDown{0x41});
  state.note_key_injected(KeyDown{0x41});
  state.note_key_injected(KeyPress{0x42});
  EXPECT_EQ(state.pressed_keys(), std::vector<std::uint16_t>{0x41});
  state.note_key_injected(KeyUp{0x41});
  EXPECT_TRUE(state.pressed_keys().empty());

  EXPECT_EQ(state.note_pointer_injected(MoveAbsolute{100, 50}), (PointerPosition{100, 50}));
  EXPECT_EQ(state.note_pointer_injected(Move{-20, 5}), (PointerPosition{80, 55}));
  EXPECT_EQ(state.note_pointer_injected(Click{}), (PointerPosition{80, 55}));
  state.note_pointer_injected(MoveAbsolute{2147483600, -2147483600});
  EXPECT_EQ(state.note_pointer_injected(Move{100, -100}),
            (PointerPosition{2147483647, -2147483647 - 1}));
}

}  // namespace
}  // namespace input
