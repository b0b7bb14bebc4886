// Panics: unrecoverable programming faults.
//
// `panic` runs the installed panic handler chain on the calling thread (the host log adds its
// report, the default handler prints "thread '<name>' panicked at ..." on standard error), then:
//   - on the main thread, ends the process with exit code 101;
//   - on any other thread, unwinds that thread only (a `PanicUnwind` caught by the thread's entry:
//     every thread of the program starts through `run_thread_body`, see named_thread.h);
//   - inside `catch_panic`, on any thread, the main thread included, unwinds to `catch_panic` only.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string>

struct PanicInfo {
  std::optional<std::string> message;   // nothing for a payload that is not text
  std::optional<std::string> location;  // "file:line:column", nothing when unknown
};

using PanicHandler = std::function<void(const PanicInfo&)>;

// Replaces the handler and returns the previous one (never empty: the default comes first).
PanicHandler take_panic_hook();
void set_panic_hook(PanicHandler handler);

// Thrown to end a thread after its panic has been reported; only thread entries catch it.
struct PanicUnwind {};

inline constexpr int kPanicExitCode = 101;

// Remembers the calling thread as the process's main thread; call first thing in main().
void mark_main_thread();

// Makes an exception that nothing catches (std::terminate) a panic: the handler chain reports it
// (the exception's what() as the message) and the process ends with kPanicExitCode instead of
// aborting without a report. Call once, early in main().
void install_terminate_handler();
bool on_main_thread();

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// Reports `info` and ends the thread as `panic` does.
[[noreturn]] void panic_with(const PanicInfo& info);

// Runs a thread body: a panic inside ends the body; an escaping exception is reported as a panic
// (its what() as the message, "<payload non textuel>" for anything else). Returns false when the
// body ended by a panic.
bool run_thread_body(const std::function<void()>& body) noexcept;

// Runs `body` with its panics made recoverable on the calling thread, the main thread included: a
// panic inside is reported as usual (the handler chain runs) and then ends `body` only, as does an
// exception escaping it (reported like a panic). Returns false when `body` ended that way. For the
// few routines whose fault must not take the program down (the capture initialisation of a
// command); nesting is allowed.
bool catch_panic(const std::function<void()>& body) noexcept;

// The name of the calling thread as the system knows it ("main" on the main thread).
std::string current_thread_name();
