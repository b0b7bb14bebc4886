// The input platform of the unit tests: the injection worker of a managed input service sends to
// one shared recording backend (which a test may hold shut to see that a command answered before
// its injection), and the key-state reader answers from a set of keys the test chooses. The
// input desktop is forced to the user's before any test runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "input/hid_runtime.h"
#include "input/input_record.h"
#include "shell/shell_app.h"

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

// The platform over the shared backend and key set.
InputPlatform test_input_platform();

// Manages on `app`, as start-up does for the program, an input service over the test platform
// whose diagnostics see no desktop, on the application's managed grant and audit state.
void manage_test_input(shell::ShellApp& app);

}  // namespace input
