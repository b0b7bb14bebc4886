// The asynchronous runtime of the commands: a few worker threads that run the asynchronous
// commands' tasks, and a blocking pool for the work inside a task that waits on pipes, files or
// child processes, so that such waits never hold up the workers.
//
// Thread: spawn and spawn_blocking from any thread. A task runs on one of the runtime's threads;
// a panic or exception escaping it is reported and ends that task only. The owner destroys the
// runtime after the event loop: queued tasks are dropped (an invocation they held answers its
// page itself) and the threads are joined.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/named_thread.h"

namespace command {

using Task = std::move_only_function<void()>;

class AsyncRuntime;

// One queue served by a fixed set of named threads.
class TaskPool {
 public:
  // Each thread reports `runtime` as AsyncRuntime::current().
  TaskPool(AsyncRuntime* runtime, std::string name_prefix, std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(Task task);

 private:
  void run(std::stop_token st);

  AsyncRuntime* runtime_;
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Task> queue_;
  // Declared last: destroyed (stopped and joined) first, while the queue still exists.
  std::vector<NamedThread> threads_;
};

class AsyncRuntime {
 public:
  static constexpr std::size_t kWorkers = 2;
  static constexpr std::size_t kBlockingThreads = 4;

  AsyncRuntime(std::size_t workers = kWorkers, std::size_t blocking_threads = kBlockingThreads);

  // Runs `task` on a worker thread.
  void spawn(Task task) { workers_.post(std::move(task)); }
  // Runs `task` on the blocking pool.
  void spawn_blocking(Task task) { blocking_.post(std::move(task)); }

  // The runtime whose thread is calling, null on any other thread: an asynchronous command's task
  // reaches the blocking pool through it.
  static AsyncRuntime* current();

 private:
  // Destroyed in reverse: the workers first, which may still hand work to the blocking pool.
  TaskPool blocking_;
  TaskPool workers_;
};

}  // namespace command
