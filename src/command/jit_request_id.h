// Request IDs of privileged supervisor requests: "<clock base>-<counter>", both lower-case
// hexadecimal without leading zeros; the wall clock read at the first ID of the process (then
// fixed), and a counter from 0 that never resets. Each privileged request takes a fresh one.
//
// The process's IDs are numbered by its access grant (command/jit_grant.h), which start-up builds.
//
// Thread: any.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/clock.h"

namespace command {

class JitRequestIds {
 public:
  explicit JitRequestIds(Clock& clock) : clock_(clock) {}
  std::string next();

 private:
  Clock& clock_;
  std::once_flag base_once_;
  std::uint64_t base_ = 0;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace command
