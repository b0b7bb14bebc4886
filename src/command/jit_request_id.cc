#include "command/jit_request_id.h"

#include <fmt/format.h>

namespace command {

std::string JitRequestIds::next() {
  std::call_once(base_once_, [this] { base_ = clock_.now_ms(); });
  const std::uint64_t n = counter_.fetch_add(1);
  return fmt::format("{:x}-{:x}", base_, n);
}

}  // namespace command
