#include "shell/end_steps.h"

#include <vector>

namespace host_shutdown {

void EndSteps::begin(int code) {
  std::lock_guard lock(mutex_);
  state_.code = code;
}

void EndSteps::start(std::string name) {
  std::lock_guard lock(mutex_);
  state_.steps.push_back(std::move(name));
}

void EndSteps::done(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::erase(state_.steps, name);
}

void EndSteps::finish() {
  std::lock_guard lock(mutex_);
  state_.finished = true;
}

EndSteps::Left EndSteps::left() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace host_shutdown
