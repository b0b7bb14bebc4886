// The session-window branch of the window-event hook: a click on a session window's close button
// hangs up the session in it at once, or, while the page has asked for the close guard, is handed
// to the page, with a forced close 3 s later if the page does not take it.
//
// A guarded window whose file transfer is moving is not force-closed: the page asked for the
// guard (its transfer runs) and the program itself saw one of the page's transfer chunks within
// the last kTransferMovingMs. The program then asks the technician through the page's DevTools
// session (not the page's own call queue, which the transfer's calls fill) and acts on the
// answer; once the page has taken that question, the forced close waits for the technician's
// choice, however the transfer goes meanwhile. A page that stops moving its transfer (stalled,
// gone) and takes nothing loses its window as before, and a second click 3 s or more after the
// first still closes at once.
//
// Thread: handle_session_window_close and the answers to the question on the main thread;
// note_transfer_chunk from any thread; each forced close runs on a thread of its own, holds the
// slot lock only for its look and posts the hide to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/app_handle.h"
#include "platform/clock.h"
#include "session_windows/session_slots.h"

namespace session_windows {

// How long after its last chunk a declared transfer still counts as moving. Chunks are 1 MiB at
// most, so a transfer slower than about 100 KiB/s counts as stalled; a transfer that moves on a
// loaded machine calls for several a second. A page that stops (hung, gone) loses its window that
// long after its last chunk, or at once on a second click 3 s after the first.
inline constexpr std::uint64_t kTransferMovingMs = 10'000;

// Starts `body` on a thread of its own (tests run it when they choose).
using StartThread = std::function<void(std::function<void()> body)>;
// Whether the page took the question "close during a transfer?" (its viewer asks the technician).
using AskTaken = std::function<void(bool taken)>;
// The technician's answer to it: "leave", "stay", or anything else when the page could not ask
// (no viewer, no transfer handler, page gone).
using AskAnswer = framework::ScriptDone;
// Asks the page of the window `label` to have the close confirmed; on the main thread, `taken`
// runs once the page took the question or not, then `answer` once the technician answered or the
// page failed to ask.
using AskPage = std::function<void(const framework::AppHandle& app, const std::string& label,
                                   AskTaken taken, AskAnswer answer)>;

// What the branch needs besides the table: the clock (uptime as the monotonic time; the forced
// close sleeps on it), the way its threads start and the way the page is asked.
struct CloseGuardServices {
  Clock& clock;
  StartThread start_thread;
  AskPage ask_page;
};

// The production services: start-up's clock, detached threads, and the question run in the page
// through its DevTools session (a cancelable `tlp-session-close-request` event; the page that
// takes it calls `detail.answer` with "stay" or "leave"; an event nobody takes answers null).
CloseGuardServices close_guard_services(Clock& clock);

// The page of `label` read or wrote a file-transfer chunk at uptime `now`. Labels that are not a
// session window's are ignored.
void note_transfer_chunk(SessionSlotTable& table, std::string_view label, std::uint64_t now);

// A close request on the session window `label` (already cancelled by the hook).
void handle_session_window_close(SessionSlotTable& table, const framework::AppHandle& app,
                                 const std::string& label, const CloseGuardServices& services);

// Body of a forced-close thread: from 3 s after it starts, hides the window and frees its slot
// when the close click recorded for it is still untaken, at least 3 s old, the page has not taken
// the program's question and the window's transfer is not moving; otherwise looks again when the
// technician may have decided or the transfer would stop counting as moving.
void force_close_unanswered_session_window(SessionSlotTable& table, const framework::AppHandle& app,
                                           const std::string& label, Clock& clock);

}  // namespace session_windows
