#include "session/safety_lists.h"

namespace session {

void SafetyLists::push(std::string payload) {
  std::lock_guard lock(codes_mu_);
  codes_ = std::move(payload);
}

std::string SafetyLists::pull() {
  std::lock_guard lock(codes_mu_);
  return codes_;
}

void SafetyLists::dismiss(std::string viewer_id) {
  std::lock_guard lock(dismissed_mu_);
  dismissed_.append(std::move(viewer_id));
}

std::vector<std::string> SafetyLists::drain_dismissed() {
  std::lock_guard lock(dismissed_mu_);
  return dismissed_.drain();
}

}  // namespace session
