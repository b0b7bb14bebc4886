#include "platform/network_counters.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

TEST(NetworkCounters, SumsWithWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string_view name;
    std::vector<InterfaceCounters> table;
    CounterTotals want;
  };
  const Case kCases[] = {
      {"empty", {}, {0, 0}},
      {"two interfaces", {{10, 1}, {5, 2}}, {15, 3}},
      {"wraps", {{kMax, 0}, {2, kMax}, {0, 3}}, {1, 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sum_network_counters(c.table), c.want);
  }
}

}  // namespace
