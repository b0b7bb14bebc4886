// The system's cryptographic random source (getrandom(2)) behind a small interface, so that a test
// can make it fail or repeat. Keys, key ids and nonces all come from here.
//
// Thread: any; the system source keeps no state.
#pragma once

#include <span>

#include "platform/result.h"

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all of `out`, or fails with the system error (errno in Error::code).
  virtual Result<void> fill(std::span<unsigned char> out) = 0;
};

// getrandom(2) from the kernel's pool, waiting for it to be ready at boot.
class OsRandomSource final : public RandomSource {
 public:
  Result<void> fill(std::span<unsigned char> out) override;
};

// The process-wide system source.
RandomSource& os_random_source();
