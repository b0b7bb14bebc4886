#include "capture/desktop_changes.h"

#include <gtest/gtest.h>

#include <string_view>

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

}  // namespace
}  // namespace capture
