// The recording X client (input_recorder/main.cc) run on $DISPLAY, and the events it saw.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

inline const std::string kInputRecorderBinary = TLP_INPUT_RECORDER_BINARY;

class InputRecorder {
 public:
  // Waits until its window holds the focus; throws when it does not come up.
  InputRecorder();

  // The next event, or null when none comes within `timeout`.
  nlohmann::json next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Events until `count` of them match `keep` (at most `timeout` in all).
  template <class Keep>
  std::vector<nlohmann::json> collect(std::size_t count, Keep keep,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::vector<nlohmann::json> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      nlohmann::json e = next(left);
      if (e.is_null()) break;
      if (keep(e)) out.push_back(std::move(e));
    }
    return out;
  }
  // The characters of the next `presses` key presses that type one.
  std::string typed(std::size_t presses,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  ChildProcess process_;
};
