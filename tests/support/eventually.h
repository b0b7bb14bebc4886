// Polls a condition that other threads or processes make true.
#pragma once

#include <chrono>
#include <thread>

// Polls `test` every 20 ms until it holds, for up to 30 s (a bound for a machine under load, not a
// timing); its last answer.
template <class F>
bool eventually(F test) {
  for (int i = 0; i < 1500; ++i) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return test();
}
