// An Xvfb server of the test's own (1280×800, no reset when its last client leaves), so that
// input injected by one test reaches no other; $DISPLAY points at it while it lives.
#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/scoped_env.h"

class PrivateXServer {
 public:
  // Throws when Xvfb does not start.
  PrivateXServer();
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
  ScopedEnv env_;
};
