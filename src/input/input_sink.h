// Where injected records go: the window system's input injection behind a small interface, with
// the screen that absolute moves are normalised over and the keyboard layout that typing reads.
// XTestInjector (xtest_injector.h) is the X implementation; fakes live in testing/.
//
// Thread: the "hid-injection" worker, which owns its backend.
#pragma once

#include <cstddef>
#include <span>

#include "input/input_record.h"
#include "input/keyboard_layout.h"

namespace input {

class InputSink {
 public:
  virtual ~InputSink() = default;
  // Injects the records in order; returns how many it accepted (it stops at the first it
  // cannot inject).
  virtual std::size_t send(std::span<const InputRecord> records) = 0;
  // Hands what was sent on to the window system; the worker calls it whenever no command waits,
  // so that a burst of events goes out together.
  virtual void flush() = 0;
  // Puts back what typing changed (keys remapped for characters the layout lacks); called once
  // the worker has been idle for a while, so that clients have read the typed keys by then.
  virtual void settle() = 0;
};

class ScreenMetrics {
 public:
  virtual ~ScreenMetrics() = default;
  virtual VirtualScreen virtual_screen() = 0;
};

// One object that is all three, as the worker receives it.
class InjectionBackend : public InputSink, public ScreenMetrics, public KeyboardLayout {};

}  // namespace input
