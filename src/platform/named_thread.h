// A named, owned, joined thread: std::jthread inside, which asks stop and joins on destruction.
// The name (at most 15 bytes, the Linux limit) is set before the body runs, and the body runs
// under run_thread_body, so a panic ends this thread only.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/result.h"

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(std::string name, std::function<void(std::stop_token)> body);
  NamedThread(NamedThread&&) = default;
  NamedThread& operator=(NamedThread&&) = default;

  void request_stop() { thread_.request_stop(); }
  bool joinable() const { return thread_.joinable(); }
  void join() { thread_.join(); }

 private:
  std::jthread thread_;
};

// Starts a thread that nobody joins. Only for threads that end the process themselves or whose
// work may be cut off by the process's end; say why at the call site.
void spawn_detached(std::string name, std::function<void()> body);
// The same, false when the system cannot start the thread, for callers that can do without it.
bool try_spawn_detached(std::string name, std::function<void()> body);
// The same, with the system's error text when it cannot start the thread.
Result<void> spawn_detached_or_error(std::string name, std::function<void()> body);

// Sets the calling thread's system name (cut to 15 bytes).
void set_current_thread_name(const std::string& name);
