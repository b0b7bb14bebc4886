// The table of the four technician session windows ("session-1" … "session-4"): one slot per
// window, claimed when a window is opened for a remote device and freed when the session is
// released or the window closed. The page in a window learns everything by polling its claim.
// Start-up manages the program's table; the commands read it from their invocation, the shell's
// window and transfer hooks from the application.
//
// Thread: the table is guarded by one mutex (the slot lock) and may be used from any thread; the
// window operations (show, hide) run on the main thread and are posted there from other threads.
// Lock order: the slot lock before the generation lock. No window operation happens while the
// slot lock is held.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "framework/app_handle.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace session_windows {

inline constexpr std::string_view kLog = "tessaline_pro::session_windows";
inline constexpr std::array<std::string_view, 4> kSessionWindowLabels = {"session-1", "session-2",
                                                                         "session-3", "session-4"};

bool is_session_window_label(std::string_view label);

// What a slot is open for. The native side stores the token, its kind and the two modes unchanged
// and hands them back to the page.
struct SessionSlotClaim {
  std::uint64_t generation = 0;
  std::string targetId;
  std::optional<std::string> unattendedToken;
  std::optional<std::string> tokenKind;
  bool toolsOnly = false;
  bool waitForOnline = false;
  bool operator==(const SessionSlotClaim&) const = default;
};

struct SessionSlot {
  std::string_view label;
  std::optional<SessionSlotClaim> claim;
  bool ended = false;
  bool close_guard = false;
  // Uptime in milliseconds of the first close click the page has not taken yet.
  std::optional<std::uint64_t> close_requested_at;
  // Uptime in milliseconds of the first close click the page took from the program while the
  // guard is on (and has not answered "stay" since): a click 3 s or more after it closes at once,
  // so a page that takes clicks and never acts on them cannot keep its window.
  std::optional<std::uint64_t> close_taken_at;
  // The page took the program's question about that click: the technician is deciding.
  bool close_question_taken = false;
  // Uptime in milliseconds of the last file-transfer chunk the window's page read or wrote.
  std::optional<std::uint64_t> transfer_seen_at;
};

using SlotArray = std::array<SessionSlot, 4>;

// The slot of `label` (exact comparison), or null.
SessionSlot* find_slot(SlotArray& slots, std::string_view label);

// The page takes the slot's pending close click (under the slot lock): true when there was one.
// The first click taken stays on record (`close_taken_at`) until the guard goes off or the page
// answers "stay".
bool take_close_click(SessionSlot& slot);

// Where the table's breadcrumbs go (in the program the freeze diagnostics' ring); none drops
// them. The text is the breadcrumb's text; the kind is the native side's.
using BreadcrumbSink = std::function<void(std::string_view)>;

class SessionSlotTable {
 public:
  explicit SessionSlotTable(BreadcrumbSink breadcrumbs = nullptr);
  // Only made while the table is registered, before any other thread reaches it; the locks are
  // not moved.
  SessionSlotTable(SessionSlotTable&& other) noexcept
      : breadcrumbs_(std::move(other.breadcrumbs_)),
        slots_(other.slots_),
        generation_(other.generation_) {}

  // Runs `f` on the slots under the slot lock and returns its result.
  template <class F>
  auto with_slots(F&& f) {
    std::lock_guard lock(slots_mu_);
    return f(slots_);
  }
  // Frees the slot of `label`: no claim, both flags down, no close request, no transfer seen. An
  // unknown label changes nothing.
  void reset(std::string_view label);
  // Adds one to the table's generation counter and returns it (1 on the first call).
  std::uint64_t next_generation();
  // Hands `text` to the sink; never under the slot lock.
  void leave_breadcrumb(std::string_view text) const;

 private:
  BreadcrumbSink breadcrumbs_;
  std::mutex slots_mu_;
  SlotArray slots_;
  std::mutex generation_mu_;
  std::uint64_t generation_ = 0;
};

// Shows the window of `label`, out of the minimised state and with the focus. Fails with
// "session window '{}' absente (build portable ?)" when the build declares no such window.
// Main thread.
Result<void> show_session_window(const framework::AppHandle& app, std::string_view label);

// Hides the window of `label` when it exists, then frees its slot. Any thread: from another
// thread the hide is posted to the main thread.
void hide_session_window(SessionSlotTable& table, const framework::AppHandle& app,
                         std::string_view label);

// Claims a slot for `request.targetId` (or brings back the one that follows it) and shows its
// window; the label of that slot, or the error text. `request.generation` is ignored.
// Main thread.
Result<std::string> open_session_slot(SessionSlotTable& table, const framework::AppHandle& app,
                                      SessionSlotClaim request);

}  // namespace session_windows

template <>
struct jsonio::Struct<session_windows::SessionSlotClaim> {
  using C = session_windows::SessionSlotClaim;
  static constexpr std::string_view kName = "SessionSlotClaim";
  static constexpr auto kFields = std::tuple{jsonio::field("generation", &C::generation),
                                             jsonio::field("targetId", &C::targetId),
                                             jsonio::field("unattendedToken", &C::unattendedToken),
                                             jsonio::field("tokenKind", &C::tokenKind),
                                             jsonio::field("toolsOnly", &C::toolsOnly),
                                             jsonio::field("waitForOnline", &C::waitForOnline)};
};
