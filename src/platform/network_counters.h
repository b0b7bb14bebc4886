// Totals over the network-interface table of the system-information reader, from which the live
// statistics derive their byte rates.
#pragma once

#include <cstdint>
#include <span>

struct InterfaceCounters {
  std::uint64_t received_bytes = 0;     // cumulative
  std::uint64_t transmitted_bytes = 0;  // cumulative
};

struct CounterTotals {
  std::uint64_t received_bytes = 0;
  std::uint64_t transmitted_bytes = 0;
  bool operator==(const CounterTotals&) const = default;
};

// Wrapping 64-bit sums; an empty table gives 0 and 0.
CounterTotals sum_network_counters(std::span<const InterfaceCounters> interfaces);
