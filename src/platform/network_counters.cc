#include "platform/network_counters.h"

CounterTotals sum_network_counters(std::span<const InterfaceCounters> interfaces) {
  CounterTotals totals;
  for (const auto& i : interfaces) {
    totals.received_bytes += i.received_bytes;
    totals.transmitted_bytes += i.transmitted_bytes;
  }
  return totals;
}
