// The cursor probe of the input diagnostics, as the injection worker uses it: while it is armed,
// the worker checks before each absolute move whether the previous one was honoured, and writes
// refused and slow injections to the cursor-freeze log with what lies under the cursor. The
// input diagnostics (input/input_diagnostics.h) implement it.
//
// Thread: the "hid-injection" worker.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace input {

struct CursorPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const CursorPoint&) const = default;
};

struct WindowDescription {
  std::string image_name;
  std::string integrity;
  std::string class_name;
  std::string title;
};

enum class WindowHang { Hung, Responsive, NoWindow };

class CursorProbe {
 public:
  virtual ~CursorProbe() = default;
  virtual bool armed() = 0;
  virtual CursorPoint read_cursor_position() = 0;
  virtual WindowDescription describe_window_at(CursorPoint point) = 0;
  virtual std::string describe_cursor_clip() = 0;
  virtual void append_cursor_freeze_log(std::string_view line) = 0;
  virtual WindowHang window_at_hangs(CursorPoint point) = 0;
  virtual WindowHang foreground_hangs() = 0;
  // Adds one to the probed-move counter.
  virtual void note_probed_move() = 0;
  // Starts a freeze diagnosis on its own thread unless one is running.
  virtual void start_freeze_diagnosis() = 0;
};

// " | SOUS le curseur: process="…" integrite=… classe="…" titre="…" | <clip>".
std::string window_tail(const WindowDescription& window, std::string_view clip);

// "OUI", "non" or "?".
std::string_view hang_word(WindowHang hang);

// The check before an absolute move: compares where the cursor is with where the previous move
// should have put it, counts the verdict, and writes rate-limited "INJECTION NON HONOREE" lines
// (15 at the start of a burst, then at most one every 500 ms) and a summary every 10 s.
class CursorProbeCheck {
 public:
  void before_absolute_move(std::int32_t x, std::int32_t y, CursorProbe& probe, Clock& clock);

 private:
  std::mutex mu_;
  CursorPoint previous_target_;
  std::optional<std::uint64_t> previous_ms_;
  std::optional<std::uint64_t> last_report_ms_;
  std::optional<std::uint64_t> last_summary_ms_;
  std::uint32_t report_budget_ = 0;
  std::uint64_t honoured_ = 0;
  std::uint64_t blocked_ = 0;
  std::uint64_t inconclusive_ = 0;
  std::uint64_t stale_ = 0;
};

}  // namespace input
