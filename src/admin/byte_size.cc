#include "admin/byte_size.h"

#include <fmt/format.h>

#include <cmath>

namespace admin {

std::string format_byte_size(std::uint64_t bytes) {
  constexpr double kKo = 1024.0;
  constexpr double kMo = kKo * 1024.0;
  constexpr double kGo = kMo * 1024.0;
  const auto n = static_cast<double>(bytes);
  if (bytes < 1024) return fmt::format("{} o", bytes);
  if (n < kMo) return fmt::format("{} Ko", std::round(n / kKo));
  if (n < kGo) return fmt::format("{} Mo", std::round(n / kMo));
  return fmt::format("{:.1f} Go", std::round(n / kGo * 10.0) / 10.0);
}

}  // namespace admin
