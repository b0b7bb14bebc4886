// The input platform of the unit-test program, installed before any test runs: the process-wide
// injection worker sends to one shared recording backend (which a test may hold shut to see
// that a command answered before its injection), and the key-state reader answers from a set of
// keys the test chooses. The input desktop is forced to the user's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "input/input_record.h"

namespace input {

class TestInputPlatform {
 public:
  static TestInputPlatform& get();

  // Holds every send until reopened.
  void hold(bool held);
  // The sends made so far; waits up to 5 s until there are at least `count`.
  std::vector<std::vector<InputRecord>> sends(std::size_t count = 0);
  void set_keys_down(std::set<std::uint16_t> keys);

  // The backend's and the reader's side.
  std::size_t record_send(std::vector<InputRecord> records);
  bool key_down(std::uint16_t vk);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<std::vector<InputRecord>> sends_;
  std::set<std::uint16_t> keys_down_;
};

}  // namespace input
