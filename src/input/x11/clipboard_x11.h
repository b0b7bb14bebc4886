// The X11 side of the clipboard: the worker's connection with its unmapped window, which owns and
// reads the CLIPBOARD selection (TARGETS, TIMESTAMP, MULTIPLE, INCR), and the "clipboard-seq"
// thread, which counts owner changes of CLIPBOARD through XFixes on a connection of its own.
//
// Thread: the backend on the clipboard worker; the sequence from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "input/clipboard_commands.h"
#include "input/clipboard_worker.h"
#include "platform/named_thread.h"
#include "platform/result.h"
#include "platform/x11_display.h"

namespace input {

class X11ClipboardSequence {
 public:
  X11ClipboardSequence() = default;
  ~X11ClipboardSequence();
  // Starts the counting thread on `display` (nullptr: $DISPLAY) once; returns when it counts.
  Result<void> start(const char* display);
  std::uint32_t value() const { return count_.load(); }
  // Waits until the count differs from `from`, at most `limit_ms`; false on time-out.
  bool wait_change(std::uint32_t from, int limit_ms);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::atomic<std::uint32_t> count_{0};
  bool started_ = false;
  std::optional<Error> start_error_;
  std::unique_ptr<X11Display> connection_;  // the counting thread's alone
  NamedThread thread_;
};

// The worker's connection to `display` (nullptr: $DISPLAY); `sequence` is started and must
// outlive it. Fails with "OpenClipboard failed: {}" when the display cannot be reached.
Result<std::unique_ptr<ClipboardBackend>> open_x11_clipboard(const char* display,
                                                             X11ClipboardSequence& sequence);

// The clipboard of the session's display ($DISPLAY), with a sequence of its own.
ClipboardPlatform x11_clipboard_platform();

}  // namespace input
