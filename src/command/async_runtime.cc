#include "command/async_runtime.h"

#include <fmt/format.h>

#include "platform/panic.h"

namespace command {
namespace {

thread_local AsyncRuntime* t_current = nullptr;

}  // namespace

TaskPool::TaskPool(AsyncRuntime* runtime, std::string name_prefix, std::size_t threads)
    : runtime_(runtime) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back(fmt::format("{}-{}", name_prefix, i),
                          [this](std::stop_token st) { run(st); });
  }
}

TaskPool::~TaskPool() {
  for (auto& t : threads_) t.request_stop();
  threads_.clear();
}

void TaskPool::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::run(std::stop_token st) {
  t_current = runtime_;
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait(lock, st, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    catch_panic([&] { task(); });
  }
}

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking_threads)
    : blocking_(this, "async-block", blocking_threads), workers_(this, "async-worker", workers) {}

AsyncRuntime* AsyncRuntime::current() {
  return t_current;
}

}  // namespace command
