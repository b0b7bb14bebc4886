// The pattern the three overlays of the helped screen share (black screen, watermark,
// annotations): one slot per kind holding the overlay's window (kept in the overlays' states,
// overlay_states.h), a thread per window that builds it and runs its loop, and a one-shot
// hand-over through which that thread gives its command the window or an error text. The command
// holds the slot's lock from before it starts the thread until it stops waiting, which serialises
// the commands of one kind; the thread takes the lock only once its loop has ended, to empty the
// slot when the slot still holds its window.
//
// Thread: the commands run on the asynchronous runtime; each overlay's own thread posts nothing
// here but its hand-over and its slot release.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/result.h"

namespace capture {

enum class OverlayKind { BlackScreen, Watermark, Annotations };

// A live overlay window as its commands reach it: requests posted to its thread.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  // The thread destroys the window and ends its loop.
  virtual void post_close() = 0;
  // Returns once the thread has destroyed the window (the server confirming it) and taken it out
  // of the capture's exclusion, or at once when the window is already gone.
  virtual void wait_closed() = 0;
  // The thread paints the window again from the shared state (text or annotation list).
  virtual void post_repaint() = 0;
};
using OverlayHandle = std::shared_ptr<OverlayWindow>;

struct OverlaySlot {
  std::mutex mu;
  OverlayHandle window;  // empty: no window of this kind
};

// The sending end of a creation hand-over; its thread sends exactly one value. Dropping it unsent
// tells the command at once that no window will come.
class OverlaySender {
 public:
  struct Shared;
  explicit OverlaySender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  OverlaySender(OverlaySender&&) = default;
  OverlaySender& operator=(OverlaySender&&) = default;
  ~OverlaySender();

  // False when the command no longer waits: the window must then go at once.
  bool send_window(OverlayHandle window);
  void send_error(std::string text);

 private:
  bool send(std::variant<OverlayHandle, std::string> value);
  std::shared_ptr<Shared> shared_;
};

// Starts the overlay's thread with the sending end; an error when the system refuses the thread.
using OverlaySpawner = std::function<Result<void>(OverlayKind, OverlaySender)>;

inline constexpr std::chrono::seconds kOverlayCreationWait{3};

// With `slot.mu` held by the caller and the slot empty: starts the overlay and waits at most
// `wait` for its window, which it stores in the slot. The failures: "spawn overlay: {}" (or
// "spawn overlay filigrane: {}" for the watermark), the thread's own error text unchanged, and
// the kind's time-out text when nothing came in time or the thread ended without sending.
Result<void> start_overlay(OverlaySlot& slot, OverlayKind kind, const OverlaySpawner& spawner,
                           std::chrono::milliseconds wait = kOverlayCreationWait);

// Called by an overlay's thread after its loop: empties the slot when it still holds `own`.
void release_overlay_slot(OverlaySlot& slot, const OverlayWindow* own);

}  // namespace capture
