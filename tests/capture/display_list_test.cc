#include "capture/display_list.h"

#include <gtest/gtest.h>

namespace capture {
namespace {

const Rect kRoot{0, 0, 2560, 1440};

TEST(DisplayList, NumbersMonitorsAcrossScreensAndFallsBackToTheRoot) {
  struct Case {
    std::string_view name;
    MonitorList list;
    std::vector<DisplayInfo> want;
  };
  const Case kCases[] = {
      {"three monitors of one screen",
       {{{0, 0, 0, 0, 1920, 1080}, {0, 1, 1920, 0, 1280, 1024}, {0, 2, 3200, 0, 800, 600, false}},
        kRoot},
       {{0, "Display 1 (1920x1080)", 1920, 1080, 0, 0, 1.0f, true, 0, true},
        {1, "Display 2 (1280x1024)", 1280, 1024, 1920, 0, 1.0f, false, 0, false},
        {2, "Display 3 (800x600)", 800, 600, 3200, 0, 1.0f, false, 0, false}}},
      {"a second X screen's first monitor is id 10, numbered on",
       {{{0, 0, 0, 0, 1920, 1080}, {1, 0, 0, 0, 800, 600}}, kRoot},
       {{0, "Display 1 (1920x1080)", 1920, 1080, 0, 0, 1.0f, true, 0, true},
        {10, "Display 2 (800x600)", 800, 600, 0, 0, 1.0f, false, 0, false}}},
      {"a monitor left of the primary has a negative x",
       {{{0, 0, 0, 0, 1920, 1080}, {0, 1, -1280, 0, 1280, 1024}}, kRoot},
       {{0, "Display 1 (1920x1080)", 1920, 1080, 0, 0, 1.0f, true, 0, true},
        {1, "Display 2 (1280x1024)", 1280, 1024, -1280, 0, 1.0f, false, 0, false}}},
      {"no monitor: the root as the primary display",
       {{}, kRoot},
       {{0, "Primary Display", 2560, 1440, 0, 0, 1.0f, true, 0, true}}},
      {"no monitor and no root: nothing", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_list(c.list), c.want);
  }
}

TEST(DisplayList, WhatIsOpenedAndWhatTheFallbackCopies) {
  const MonitorList list{{{0, 0, 0, 0, 1920, 1080},
                          {0, 1, 1920, 0, 1280, 1024, false},
                          {0, 2, 3200, 0, 800, 600},
                          {1, 0, 0, 0, 640, 480}},
                         kRoot};
  struct Case {
    std::string_view name;
    MonitorList list;
    std::uint32_t id;
    std::optional<DisplayRect> to_open, to_copy;
  };
  const Case kCases[] = {
      {"an attached display", list, 2, DisplayRect{0, {3200, 0, 800, 600}},
       DisplayRect{0, {3200, 0, 800, 600}}},
      {"a detached display: the first attached is opened, the display itself copied", list, 1,
       DisplayRect{0, {0, 0, 1920, 1080}}, DisplayRect{0, {1920, 0, 1280, 1024}}},
      {"another screen", list, 10, DisplayRect{1, {0, 0, 640, 480}},
       DisplayRect{1, {0, 0, 640, 480}}},
      {"an unknown id: the primary", list, 7, DisplayRect{0, {0, 0, 1920, 1080}},
       DisplayRect{0, {0, 0, 1920, 1080}}},
      {"no monitor: the root", {{}, kRoot, 0}, 3, DisplayRect{0, kRoot}, DisplayRect{0, kRoot}},
      {"nothing attached", {{{0, 0, 0, 0, 10, 10, false}}, kRoot}, 0, std::nullopt,
       DisplayRect{0, {0, 0, 10, 10}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_to_open(c.list, c.id), c.to_open);
    EXPECT_EQ(display_to_copy(c.list, c.id), c.to_copy);
  }
}

TEST(DisplayList, JsonKeysInDeclarationOrder) {
  const DisplayInfo d{10, "Display 2 (800x600)", 800, 600, -800, 0, 1.0f, false, 0, false};
  EXPECT_EQ(jsonio::write(d).dump(),
            R"j({"id":10,"name":"Display 2 (800x600)","width":800,"height":600,"x":-800,"y":0,)j"
            R"j("scale_factor":1.0,"is_primary":false,"rotation":0,"is_active":false})j");
}

}  // namespace
}  // namespace capture
