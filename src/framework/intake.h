// The loopback intake: a road for a page's large byte bodies that bypasses the DevTools pipe.
// A command opens an intake for the calling window and hands the page its address (a fresh
// unguessable ticket on the program's loopback listener); the page then posts its bytes there in
// order, each body tagged with the offset it starts at. The backend that has a listener registers
// this state; without one (the fake backend, a listener that could not start) there is none and
// the page's bytes keep going through its calls.
//
// The intake takes a body only from the application's pages (their exact Origin), with a ticket
// still open, starting exactly where the previous body ended: a body sent again, skipped or
// reordered is refused and nothing of it is taken. It closes when its owner closes it or when the
// window's page goes.
//
// Thread: open and close from any thread; `take` runs on the listener's thread, one body at a
// time per intake.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/result.h"

namespace framework {

// Takes one body (its bytes, in order); an error text refuses it.
using IntakeHandler = std::function<Result<void>(std::span<const std::uint8_t> bytes)>;

struct LoopbackIntake {
  // The address of a new intake for the current page of `window_label`
  // ("http://127.0.0.1:<port>/intake/<key>/<ticket>"); bodies go to it with "?at=<offset>".
  std::function<Result<std::string>(const std::string& window_label, IntakeHandler take)> open;
  // Forgets the intake at `address`; later bodies are refused.
  std::function<void(const std::string& address)> close;
};

}  // namespace framework
