// What changed in the look of the desktop between two looks at its top-level windows, without
// their contents: the areas a composed frame must rebuild because a window came, went, moved,
// changed size, depth or shape, or went above or below another. Drawing inside a window is the
// windows' damage, not this.
//
// Thread: any (plain functions).
#pragma once

#include <vector>

namespace capture {

// A rectangle in root coordinates.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool operator==(const Box&) const = default;
};

Box intersect(const Box& a, const Box& b);
// The smallest box holding both; an empty box adds nothing.
Box unite(const Box& a, const Box& b);

// One shown top-level window: its outer box (border included), depth and the parts its bounding
// shape keeps (in root coordinates).
struct TopLevel {
  unsigned long window = 0;
  Box outer;
  int depth = 0;
  std::vector<Box> shape;
  bool operator==(const TopLevel&) const = default;
};

// The areas where `after` may look different from `before`, both bottom to top: the whole outer
// box, before and after, of a window that came, went or changed; where two windows that both
// kept their place swapped order, the part they share.
std::vector<Box> desktop_changes(const std::vector<TopLevel>& before,
                                 const std::vector<TopLevel>& after);

// What the excluded windows (viewable ones, with their shapes) cover of `picture`, as one box:
// only the parts their bounding shapes keep, so that a window whose shape keeps nothing (the
// watermark without a label) or that lies on another part of the screen covers nothing.
Box excluded_cover(const std::vector<TopLevel>& excluded, const Box& picture);

}  // namespace capture
