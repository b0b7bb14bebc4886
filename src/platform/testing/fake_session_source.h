// A scripted session-change source: a subscription that succeeds or fails with a given line, then
// the given codes, then the end of the run (success or a failure text).
#pragma once

#include <string>
#include <vector>

#include "platform/session_change_source.h"

class FakeSessionSource final : public SessionChangeSource {
 public:
  Result<std::string> subscribe_result = std::string("fake OK — en écoute");
  std::vector<int> codes;
  Result<void> run_result;
  int runs = 0;

  Result<std::string> subscribe() override { return subscribe_result; }
  Result<void> run(const std::function<void(int code)>& on_change, std::stop_token) override {
    ++runs;
    for (int code : codes) on_change(code);
    return run_result;
  }
};
