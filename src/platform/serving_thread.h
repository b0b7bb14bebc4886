// Threads that serve others' calls must never wait on anything outside: the event loop, which
// also delivers the pages' calls, is the one. Such a thread carries a mark while it serves, and in
// test builds the program's own blocking primitives (file opens, fsync, fork and forkpty,
// connect, D-Bus calls, account lookups, waits on children, the X server's connection) panic
// loudly when they run on a marked thread, naming the primitive and the thread; where the thread
// contains its handlers' panics (the page-call thread does), the call fails and the thread stays
// marked. The primitives are caught where the program calls them (the linker routes them through
// serving_wraps_*.cc), so a row or a hook that waits where it claims not to is found by any test
// that reaches it. In other builds the mark costs a thread-local store and checks nothing.
//
// DevTools round trips are the event loop's own work for window operations. A page call that is
// answered at once (Immediate) makes none: the dispatcher runs it under NoBrowserWaits, and a
// round trip then fails loudly too. A call that waits for the browser (Browser) runs under a
// BrowserWaitBound, which bounds all its round trips together, in every build.
//
// Thread: each object applies to the thread that made it, for its life; nest in scope order.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace platform {

// Marks the calling thread as serving others: the program's blocking primitives fail there.
class ServingMark {
 public:
  explicit ServingMark(const char* what);
  ~ServingMark();
  ServingMark(const ServingMark&) = delete;
  ServingMark& operator=(const ServingMark&) = delete;

 private:
  const char* previous_;
};

// A page call answered at once: a DevTools round trip inside it fails loudly in test builds.
class NoBrowserWaits {
 public:
  explicit NoBrowserWaits(std::string_view call);
  ~NoBrowserWaits();
  NoBrowserWaits(const NoBrowserWaits&) = delete;
  NoBrowserWaits& operator=(const NoBrowserWaits&) = delete;

 private:
  std::optional<std::string_view> previous_;
};

// A page call that waits for the browser: its round trips together end within `bound`.
class BrowserWaitBound {
 public:
  explicit BrowserWaitBound(std::chrono::milliseconds bound);
  ~BrowserWaitBound();
  BrowserWaitBound(const BrowserWaitBound&) = delete;
  BrowserWaitBound& operator=(const BrowserWaitBound&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> previous_;
};

// Called by a blocking primitive: in test builds, on a marked thread, reports "<primitive> on the
// thread '<name>' that serves <what> (<detail>)" as a panic.
void check_may_wait(std::string_view primitive, std::string_view detail = {});

// How long a DevTools round trip for `method` may wait: `asked`, or what is left of the bound of
// the Browser call it serves (zero once spent). Inside NoBrowserWaits it fails loudly in test
// builds.
std::chrono::milliseconds browser_wait(std::chrono::milliseconds asked, std::string_view method);

}  // namespace platform
