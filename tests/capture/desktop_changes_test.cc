#include "capture/desktop_changes.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace capture {
namespace {

TopLevel plain(unsigned long window, Box outer, int depth = 24) {
  return {window, outer, depth, {outer}};
}

TEST(DesktopChanges, TheAreasThatMayLookDifferent) {
  const TopLevel a = plain(1, {0, 0, 100, 100});
  const TopLevel b = plain(2, {50, 50, 100, 100});
  const TopLevel c = plain(3, {500, 500, 10, 10});
  TopLevel a_moved = a;
  a_moved.outer = a_moved.shape[0] = {20, 0, 100, 100};
  TopLevel b_cut = b;
  b_cut.shape = {{50, 50, 50, 100}};
  struct Case {
    std::string_view name;
    std::vector<TopLevel> before, after;
    std::vector<Box> want;
  };
  const Case kCases[] = {
      {"nothing changed", {a, b, c}, {a, b, c}, {}},
      {"a window came", {a}, {a, c}, {c.outer}},
      {"a window went", {a, c}, {a}, {c.outer}},
      {"moved: where it was and where it is", {a, b}, {a_moved, b}, {a.outer, a_moved.outer}},
      {"a new shape", {a, b}, {a, b_cut}, {b.outer, b.outer}},
      {"a new depth", {c}, {plain(3, c.outer, 32)}, {c.outer, c.outer}},
      {"two overlapping windows swapped: what they share", {a, b, c}, {b, a, c}, {{50, 50, 50, 50}}},
      {"a window raised over one it does not meet", {c, a}, {a, c}, {}},
      {"raised over two, one met", {a, c, b}, {c, b, a}, {{50, 50, 50, 50}}},
      {"an empty window changes nothing", {}, {plain(4, {10, 10, 0, 5})}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktop_changes(c.before, c.after), c.want);
  }
}

TEST(DesktopChanges, WhatTheExcludedWindowsCoverOfThePicture) {
  const Box picture{0, 0, 1920, 1080};
  // The black screen: over the whole screen and past its edges.
  const TopLevel black = plain(1, {-100, -100, 2120, 1280});
  // The watermark: the screen's size, its shape the label alone, or nothing without one.
  TopLevel label = plain(2, {0, 0, 1920, 1080});
  label.shape = {{16, 16, 200, 2}, {16, 18, 180, 30}};
  TopLevel no_label = label;
  no_label.shape = {};
  // A window of the second monitor, right of the picture.
  const TopLevel elsewhere = plain(3, {1920, 0, 400, 300});
  // A shape part that goes past the window's own box is cut to it.
  TopLevel chat = plain(4, {1800, 900, 200, 300});
  chat.shape = {{1700, 900, 400, 400}};
  const struct {
    std::string_view name;
    std::vector<TopLevel> excluded;
    Box want;
  } cases[] = {
      {"none", {}, {}},
      {"the black screen: the whole picture", {black}, picture},
      {"a label: its box alone", {label}, {16, 16, 200, 32}},
      {"a watermark without label covers nothing", {no_label}, {}},
      {"a window beside the picture covers nothing", {elsewhere}, {}},
      {"a shape cut to its window and to the picture", {chat}, {1800, 900, 120, 180}},
      {"several: the box of all", {label, chat, no_label}, {16, 16, 1904, 1064}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(excluded_cover(c.excluded, picture), c.want);
  }
}

}  // namespace
}  // namespace capture
