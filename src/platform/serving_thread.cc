#include "platform/serving_thread.h"

#include <execinfo.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/panic.h"

namespace platform {
namespace {

thread_local const char* t_serving = nullptr;
thread_local std::optional<std::string_view> t_immediate_call;
thread_local std::optional<std::chrono::steady_clock::time_point> t_browser_deadline;

#ifdef TLP_TEST_BUILD
// The calls that led here, one "binary(+offset)" a line (addr2line reads them).
std::string call_chain() {
  void* frames[32];
  const int n = backtrace(frames, 32);
  std::unique_ptr<char*, decltype(&free)> names(backtrace_symbols(frames, n), &free);
  std::string chain;
  for (int i = 2; names && i < n; ++i) chain += fmt::format("\n  {}", names.get()[i]);
  return chain;
}

// Unmarked while the report is written (it opens and writes files), marked again once the panic
// has unwound to whoever contains it: the thread goes on serving, and checked.
class Unmarked {
 public:
  Unmarked()
      : serving_(std::exchange(t_serving, nullptr)),
        immediate_call_(std::exchange(t_immediate_call, std::nullopt)) {}
  ~Unmarked() {
    t_serving = serving_;
    t_immediate_call = immediate_call_;
  }
  Unmarked(const Unmarked&) = delete;
  Unmarked& operator=(const Unmarked&) = delete;

 private:
  const char* serving_;
  std::optional<std::string_view> immediate_call_;
};

[[noreturn]] void fail_loudly(std::string_view primitive, std::string_view detail,
                              std::string_view serving) {
  const Unmarked unmarked;
  panic(fmt::format("{} on the thread '{}' that serves {}{}{}", primitive, current_thread_name(),
                    serving, detail.empty() ? std::string() : fmt::format(" ({})", detail),
                    call_chain()));
}
#endif

}  // namespace

ServingMark::ServingMark(const char* what) : previous_(std::exchange(t_serving, what)) {}
ServingMark::~ServingMark() { t_serving = previous_; }

NoBrowserWaits::NoBrowserWaits(std::string_view call)
    : previous_(std::exchange(t_immediate_call, call)) {}
NoBrowserWaits::~NoBrowserWaits() { t_immediate_call = previous_; }

BrowserWaitBound::BrowserWaitBound(std::chrono::milliseconds bound)
    : previous_(t_browser_deadline) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // A bound inside another never outlasts it.
  t_browser_deadline = previous_ ? std::min(*previous_, deadline) : deadline;
}
BrowserWaitBound::~BrowserWaitBound() { t_browser_deadline = previous_; }

void check_may_wait([[maybe_unused]] std::string_view primitive,
                    [[maybe_unused]] std::string_view detail) {
#ifdef TLP_TEST_BUILD
  if (t_serving != nullptr) fail_loudly(primitive, detail, t_serving);
#endif
}

std::chrono::milliseconds browser_wait(std::chrono::milliseconds asked,
                                       [[maybe_unused]] std::string_view method) {
#ifdef TLP_TEST_BUILD
  if (t_immediate_call) {
    fail_loudly("a DevTools round trip", method,
                fmt::format("the page call {}, answered at once", *t_immediate_call));
  }
#endif
  if (!t_browser_deadline) return asked;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *t_browser_deadline - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), asked);
}

}  // namespace platform
