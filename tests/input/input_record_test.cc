#include "input/input_record.h"

#include <gtest/gtest.h>

namespace input {
namespace {

MouseInput mouse(std::uint32_t flags) {
  MouseInput in;
  in.flags = flags;
  return in;
}

TEST(InputRecord, AbsoluteNormalisation) {
  struct Case {
    std::string_view name;
    VirtualScreen screen;
    std::int32_t x, y;
    NormalisedPoint want;
  };
  const Case kCases[] = {
      {"centre of a screen starting left of the primary",
       {-1920, 0, 3840, 1080},
       0,
       540,
       {32767, 32767}},
      {"top-left corner", {-1920, -200, 3840, 1280}, -1920, -200, {0, 0}},
      {"right edge stays below 65535", {0, 0, 1920, 1080}, 1919, 1079, {65500, 65474}},
      {"a screen 1 pixel wide divides by 1", {0, 0, 1, 1}, 1, 0, {65535, 0}},
      {"an empty screen divides by 1", {0, 0, 0, 0}, 2, 0, {131070, 0}},
      {"outside the screen, sent as it is", {0, 0, 1920, 1080}, -100, 2160, {-3413, 131070}},
      {"clamped to 32 bits",
       {0, 0, 1, 1},
       2147483647,
       -2147483647 - 1,
       {2147483647, -2147483647 - 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalise_absolute(c.x, c.y, c.screen), c.want);
  }
}

TEST(InputRecord, PointerRecords) {
  const VirtualScreen screen{0, 0, 1920, 1080};
  MouseInput absolute = mouse(0xC001);
  absolute.dx = 32767;
  absolute.dy = 32767;
  absolute.target_x = 960;
  absolute.target_y = 540;
  MouseInput relative = mouse(0x0001);
  relative.dx = -4;
  relative.dy = 9;
  MouseInput wheel = mouse(0x0800);
  wheel.data = 0xFFFFFF88;  // −120
  MouseInput hwheel = mouse(0x1000);
  hwheel.data = 240;
  struct Case {
    MouseEvent event;
    std::vector<InputRecord> want;
  };
  const Case kCases[] = {
      {Move{-4, 9}, {relative}},
      {MoveAbsolute{960, 540}, {absolute}},
      {ButtonDown{MouseButton::Middle}, {mouse(0x0020)}},
      {ButtonUp{MouseButton::Left}, {mouse(0x0004)}},
      {Click{MouseButton::Left}, {mouse(0x0002), mouse(0x0004)}},
      {DoubleClick{MouseButton::Right},
       {mouse(0x0008), mouse(0x0010), mouse(0x0008), mouse(0x0010)}},
      {Wheel{-120}, {wheel}},
      {HWheel{240}, {hwheel}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.event.index());
    const auto records = mouse_records(c.event, screen);
    EXPECT_EQ(records, c.want);
    for (const auto& r : records) {
      EXPECT_EQ(std::get<MouseInput>(r).extra_info, kMouseInjectionMarker);
    }
  }
  EXPECT_EQ(mouse_send_error(Click{}, 1), "SendInput failed for click, returned 1");
  EXPECT_EQ(mouse_send_error(DoubleClick{}, 3), "SendInput failed for double-click, returned 3");
  EXPECT_EQ(mouse_send_error(Wheel{}, 0), "SendInput failed, returned 0");
}

TEST(InputRecord, KeyRecords) {
  EXPECT_EQ(key_code_records(KeyDown{0x41}), (std::vector<InputRecord>{KeyInput{0x41, 0, 0}}));
  EXPECT_EQ(key_code_records(KeyUp{0x41}), (std::vector<InputRecord>{KeyInput{0x41, 0, 0x0002}}));
  EXPECT_EQ(key_code_records(KeyPress{0x0D}),
            (std::vector<InputRecord>{KeyInput{0x0D, 0, 0}, KeyInput{0x0D, 0, 0x0002}}));
  EXPECT_EQ(key_send_error(KeyDown{1}, 0), "SendInput failed for key down, returned 0");
  EXPECT_EQ(key_send_error(KeyUp{1}, 0), "SendInput failed for key up, returned 0");
  EXPECT_EQ(key_send_error(KeyPress{1}, 1), "SendInput failed for key press, returned 1");
}

TEST(InputRecord, UnicodeRecordsInUtf16Units) {
  EXPECT_EQ(unicode_records(U'\U0001F600'),
            (std::vector<InputRecord>{KeyInput{0, 0xD83D, 0x0004}, KeyInput{0, 0xD83D, 0x0006},
                                      KeyInput{0, 0xDE00, 0x0004}, KeyInput{0, 0xDE00, 0x0006}}));
  EXPECT_EQ(unicode_records(U'é'),
            (std::vector<InputRecord>{KeyInput{0, 0xE9, 0x0004}, KeyInput{0, 0xE9, 0x0006}}));
  EXPECT_EQ(char_send_error(2, 4), "SendInput failed for char: 2/4 events injected");
}

}  // namespace
}  // namespace input
