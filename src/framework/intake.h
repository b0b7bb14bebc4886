// The loopback intake: a road for a page's large byte bodies that bypasses the DevTools pipe.
// A command opens an intake for the calling window and hands the page its address (a fresh
// unguessable ticket on the program's loopback listener); the page then posts its bytes there in
// order, each body tagged with the offset it starts at. The backend that has a listener registers
// this state; without one (the fake backend, a listener that could not start) there is none and
// the page's bytes keep going through its calls.
//
// The intake takes a body only from the application's pages (their exact Origin), with a ticket
// still open, starting exactly where the previous body ended, and only once the previous body's
// taking has ended: a body sent again, skipped, reordered or sent early is refused and nothing of
// it is taken. It closes when its owner closes it or when the window's page goes.
//
// Each intake names its destination (the device of the file system its bodies are written to).
// Only a few bodies of one destination are with their handlers at once: a body beyond them is
// answered at once as busy, nothing of it taken, and the page posts it again once the intake says
// it has room (asking costs no body). So a destination that stops answering holds few of the
// browser's requests (it sends at most six at a time to one host and port, for all its windows),
// and never turns away another destination's body.
//
// Thread: open and close from any thread. `take` is called on the listener's thread, which serves
// every other page too: it never waits there, but hands the bytes to a thread that may wait for
// their destination, and calls `done` from there. The page's request is answered when `done` is
// called.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/invocation.h"
#include "platform/result.h"

namespace framework {

// How the taking of one body ended: an error text refuses it. Called once, from any thread.
using IntakeDone = std::function<void(Result<void> taken)>;
// Takes one body (its bytes, in order).
using IntakeHandler = std::function<void(Bytes body, IntakeDone done)>;
// Where an intake's bodies are written: a file system's device number.
using IntakeDestination = std::uint64_t;

struct LoopbackIntake {
  // The address of a new intake for the current page of `window_label`, whose bodies are written
  // to `destination` ("http://127.0.0.1:<port>/intake/<key>/<ticket>"); bodies go to it with
  // "?at=<offset>".
  std::function<Result<std::string>(const std::string& window_label, IntakeDestination destination,
                                    IntakeHandler take)>
      open;
  // Forgets the intake at `address`; later bodies are refused.
  std::function<void(const std::string& address)> close;
};

}  // namespace framework
