#include "capture/desktop_changes.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

namespace capture {

Box intersect(const Box& a, const Box& b) {
  const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  return {x, y, std::min(a.x + a.w, b.x + b.w) - x, std::min(a.y + a.h, b.y + b.h) - y};
}

Box unite(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

Box excluded_cover(const std::vector<TopLevel>& excluded, const Box& picture) {
  Box covered;
  for (const TopLevel& top : excluded) {
    for (const Box& part : top.shape) {
      const Box inside = intersect(intersect(part, top.outer), picture);
      if (!inside.empty()) covered = unite(covered, inside);
    }
  }
  return covered;
}

std::vector<Box> desktop_changes(const std::vector<TopLevel>& before,
                                 const std::vector<TopLevel>& after) {
  std::unordered_map<unsigned long, std::size_t> place_before;
  for (std::size_t i = 0; i < before.size(); ++i) place_before[before[i].window] = i;
  std::vector<Box> changed;
  // The windows found in both looks unchanged, with their place in `before`, bottom to top.
  struct Kept {
    const TopLevel* window;
    std::size_t was;
  };
  std::vector<Kept> kept;
  std::unordered_map<unsigned long, bool> still_there;
  for (const TopLevel& now : after) {
    still_there[now.window] = true;
    const auto found = place_before.find(now.window);
    if (found == place_before.end()) {
      changed.push_back(now.outer);
      continue;
    }
    const TopLevel& was = before[found->second];
    if (was == now) {
      kept.push_back({&now, found->second});
    } else {
      changed.push_back(was.outer);
      changed.push_back(now.outer);
    }
  }
  for (const TopLevel& was : before) {
    if (!still_there.contains(was.window)) changed.push_back(was.outer);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    for (std::size_t j = i + 1; j < kept.size(); ++j) {
      if (kept[i].was < kept[j].was) continue;
      const Box shared = intersect(kept[i].window->outer, kept[j].window->outer);
      if (!shared.empty()) changed.push_back(shared);
    }
  }
  std::erase_if(changed, [](const Box& b) { return b.empty(); });
  return changed;
}

}  // namespace capture
