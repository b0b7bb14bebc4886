// Named events shared with the supervisor. `Global\NAME` is the POSIX named semaphore
// "/<prefix>NAME", where the prefix comes from $TLP_EVENT_PREFIX (empty by default) so that tests
// never touch the machine's own events. Setting posts the semaphore; a wait takes one post, so a
// set that comes before the wait is not lost. Any thread may use an event; it is closed when
// destroyed.
#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/result.h"

// "Global\TessalineProSAS" → "/<prefix>TessalineProSAS".
std::string posix_event_name(std::string_view name);

class NamedEvent {
 public:
  // An event that must already exist (the system error when it does not).
  static Result<NamedEvent> open_existing(std::string_view name);
  // Opens the event, creating it with `mode` when missing.
  static Result<NamedEvent> create_or_open(std::string_view name, mode_t mode);
  // Removes the name; handles already open keep working.
  static Result<void> unlink(std::string_view name);

  NamedEvent(NamedEvent&& other) noexcept;
  NamedEvent& operator=(NamedEvent&& other) noexcept;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  ~NamedEvent();

  Result<void> set();
  // True when the event was set within `timeout`, false when the time ran out.
  Result<bool> wait_for(std::chrono::milliseconds timeout);
  // Waits until the event is set (true) or `stop` is requested (false); a token that cannot be
  // stopped waits for the set alone.
  Result<bool> wait(std::stop_token stop);

 private:
  explicit NamedEvent(sem_t* sem) : sem_(sem) {}
  sem_t* sem_ = nullptr;
};
