#include "platform/named_event.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
// How often a stoppable `wait` looks at its stop token.
constexpr std::chrono::milliseconds kStopPollInterval{100};

Error sem_error(int err) {
  return Error{err, os_error_text(err)};
}

}  // namespace

std::string posix_event_name(std::string_view name) {
  if (name.starts_with(kGlobalPrefix)) name.remove_prefix(kGlobalPrefix.size());
  const char* env_prefix = std::getenv("TLP_EVENT_PREFIX");
  const std::string_view prefix = env_prefix != nullptr ? env_prefix : "";
  std::string posix_name;
  posix_name.reserve(1 + prefix.size() + name.size());
  posix_name.append("/").append(prefix).append(name);
  return posix_name;
}

Result<NamedEvent> NamedEvent::open_existing(std::string_view name) {
  sem_t* sem = ::sem_open(posix_event_name(name).c_str(), O_RDWR);
  if (sem == SEM_FAILED) return std::unexpected(sem_error(errno));
  return NamedEvent(sem);
}

Result<NamedEvent> NamedEvent::create_or_open(std::string_view name, mode_t mode) {
  sem_t* sem = ::sem_open(posix_event_name(name).c_str(), O_RDWR | O_CREAT, mode, 0u);
  if (sem == SEM_FAILED) return std::unexpected(sem_error(errno));
  return NamedEvent(sem);
}

Result<void> NamedEvent::unlink(std::string_view name) {
  if (::sem_unlink(posix_event_name(name).c_str()) != 0) return std::unexpected(sem_error(errno));
  return {};
}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept : sem_(std::exchange(other.sem_, nullptr)) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
  if (this != &other) {
    if (sem_ != nullptr) ::sem_close(sem_);
    sem_ = std::exchange(other.sem_, nullptr);
  }
  return *this;
}

NamedEvent::~NamedEvent() {
  if (sem_ != nullptr) ::sem_close(sem_);
}

Result<void> NamedEvent::set() {
  if (::sem_post(sem_) != 0) return std::unexpected(sem_error(errno));
  return {};
}

Result<bool> NamedEvent::wait_for(std::chrono::milliseconds timeout) {
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const long long ns = deadline.tv_nsec + (timeout.count() % 1000) * 1'000'000LL;
  deadline.tv_sec += static_cast<time_t>(timeout.count() / 1000 + ns / 1'000'000'000LL);
  deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000LL);
  for (;;) {
    if (::sem_clockwait(sem_, CLOCK_MONOTONIC, &deadline) == 0) return true;
    if (errno == ETIMEDOUT) return false;
    if (errno != EINTR) return std::unexpected(sem_error(errno));
  }
}

Result<bool> NamedEvent::wait(std::stop_token stop) {
  // A wait nobody can stop sleeps until the event comes, without waking to look at the token.
  while (!stop.stop_possible()) {
    if (::sem_wait(sem_) == 0) return true;
    if (errno != EINTR) return std::unexpected(sem_error(errno));
  }
  while (!stop.stop_requested()) {
    auto set = wait_for(kStopPollInterval);
    if (!set || *set) return set;
  }
  return false;
}
