// Whether the keyboard focus on this desktop is somewhere text can be typed. The command
// `is_text_input_focused` answers at once from a flag that the "uia-text-focus" thread keeps
// current while the pages keep asking (at most 3000 ms after the last query); the thread looks at
// the focused element through a FocusProbe (AT-SPI on X11, atspi_focus_probe.h).
//
// Start-up builds the TextFocusService, which owns the tracker and its clock, and hands it to the
// command as a managed state.
//
// Thread: the command runs on the page-call thread; the probe lives and is used only on
// "uia-text-focus". The two share the flag and the last-query time, both lock-free atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/invocation.h"
#include "platform/clock.h"

namespace input {

inline constexpr std::uint64_t kFocusActivityMs = 3000;
inline constexpr std::chrono::milliseconds kFocusTickPause{400};

// The kinds of focused element the verdict tells apart.
enum class FocusControl { Edit, Document, Pane, Other };

struct FocusedElement {
  std::optional<FocusControl> control;  // nothing when the type could not be read
  bool value_pattern = false;           // the element's value can be set (editable text)
  bool value_writable = false;
  bool text_pattern = false;            // the element's text can be read
};

class FocusProbe {
 public:
  virtual ~FocusProbe() = default;
  // Whether the foreground application shows a caret.
  virtual bool caret() = 0;
  // The focused element of the foreground application; nothing when there is none or it cannot
  // be asked (no accessibility bus yet: the probe tries again on the next call).
  virtual std::optional<FocusedElement> focused_element() = 0;
  // Whether the foreground application runs with full rights.
  virtual bool foreground_elevated() = 0;
};

// True for a caret, an Edit or Document element (even read-only), a writable value, or a bare Pane
// (no value, no text, no caret) of an elevated foreground; `elevated` is asked only in that case.
bool text_focus_verdict(bool caret, const std::optional<FocusedElement>& element,
                        const std::function<bool()>& elevated);

// A tick is active while the last query is less than 3000 ms old; a clock set back counts as 0 ms.
bool focus_tick_active(std::uint64_t now_ms, std::uint64_t last_query_ms);

class TextFocusTracker {
 public:
  using ProbeFactory = std::function<std::unique_ptr<FocusProbe>()>;
  // Starts `body` on a thread of its own (named "uia-text-focus"); false when the system refuses.
  using Spawner = std::function<bool(std::function<void()> body)>;
  // `make_probe` runs on the focus thread, once, when it starts; without a probe the thread ticks
  // over a desktop where nothing is focused. `clock` must outlive the tracker, and so must the
  // tracker its thread (the spawner keeps what the body reads alive).
  TextFocusTracker(Clock& clock, ProbeFactory make_probe, Spawner spawn)
      : clock_(clock), make_probe_(std::move(make_probe)), spawn_(std::move(spawn)) {}

  // The command's work: notes the query, starts the thread once, returns the current flag.
  bool query();
  // One tick of the focus thread (without its pause).
  void tick(FocusProbe& probe);
  // Ends the focus thread after its current tick.
  void stop() { stopped_.store(true); }

 private:
  void start_thread();

  Clock& clock_;
  ProbeFactory make_probe_;
  Spawner spawn_;
  std::atomic<bool> focused_{false};
  std::atomic<std::uint64_t> last_query_ms_{0};
  std::atomic<bool> stopped_{false};
  std::once_flag started_;
};

// The tracker over the system clock, its thread named "uia-text-focus". The thread holds the
// tracker while it runs and ends at its next tick once the service is gone.
class TextFocusService {
 public:
  // `make_probe` empty: the focused element is never known and the answer is false.
  explicit TextFocusService(TextFocusTracker::ProbeFactory make_probe);
  ~TextFocusService();
  TextFocusService(TextFocusService&&) noexcept = default;
  TextFocusService& operator=(TextFocusService&&) = delete;

  bool query();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Command `is_text_input_focused`: the current flag of the managed TextFocusService, a JSON
// boolean; never fails once the service is managed.
void is_text_input_focused(framework::Invocation inv);

}  // namespace input
