// The native half of the security-code display: the host page pushes the JSON text of its list of
// codes, the safety page pulls it; the safety page records dismissed viewer ids, the host page
// drains them. The pushed text is never parsed here. The dismissed list keeps its newest 100.
// Start-up manages the process's lists; the safety commands read them from their invocation.
//
// Thread: any (the safety commands run on the command thread); each list has its own lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "session/newest_list.h"

namespace session {

inline constexpr std::size_t kDismissedLimit = 100;

class SafetyLists {
 public:
  SafetyLists() = default;
  // Only while registering, before any other thread can reach it; the locks are not moved.
  SafetyLists(SafetyLists&& other) noexcept
      : codes_(std::move(other.codes_)), dismissed_(std::move(other.dismissed_)) {}

  void push(std::string payload);
  std::string pull();
  void dismiss(std::string viewer_id);
  std::vector<std::string> drain_dismissed();

 private:
  std::mutex codes_mu_;
  std::string codes_ = "[]";
  std::mutex dismissed_mu_;
  NewestList<std::string> dismissed_{kDismissedLimit};
};

}  // namespace session
