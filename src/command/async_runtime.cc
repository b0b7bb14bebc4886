#include "command/async_runtime.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/panic.h"

namespace command {

TaskPool::TaskPool(std::string name_prefix, std::size_t threads) {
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

BlockingPool::BlockingPool(std::string name_prefix, std::size_t bound)
    : name_prefix_(std::move(name_prefix)), bound_(bound) {
  threads_.reserve(bound);
}

BlockingPool::~BlockingPool() {
  for (auto& t : threads_) t.request_stop();
  threads_.clear();
}

bool BlockingPool::try_post(Task&& task) {
  std::unique_lock lock(mutex_);
  if (handed_.size() < idle_) {
    handed_.push_back(std::move(task));
    lock.unlock();
    ready_.notify_one();
    return true;
  }
  if (threads_.size() >= bound_) return false;
  try {
    // The new thread takes the task once it waits: it counts as idle from here.
    threads_.emplace_back(fmt::format("{}-{}", name_prefix_, threads_.size()),
                          [this](std::stop_token st) { run(st); });
  } catch (const std::system_error&) {
    return false;
  }
  ++idle_;
  handed_.push_back(std::move(task));
  return true;
}

void BlockingPool::run(std::stop_token st) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!ready_.wait(lock, st, [this] { return !handed_.empty(); })) return;
    Task task = std::move(handed_.front());
    handed_.pop_front();
    --idle_;
    lock.unlock();
    catch_panic([&] { task(); });
    task = nullptr;  // what the task held goes before the thread counts as free
    lock.lock();
    ++idle_;
  }
}

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking_bound)
    : blocking_("async-block", blocking_bound), workers_("async-worker", workers) {}

AsyncRuntime::~AsyncRuntime() = default;

bool AsyncRuntime::try_spawn_on_strand(const std::string& key, Pool pool, Task&& task) {
  std::lock_guard lock(strands_mutex_);
  if (auto it = strands_.find(key); it != strands_.end()) {
    it->second.push_back(std::move(task));
    return true;
  }
  // The runner finds its first task under the same lock, so it cannot look before it is queued.
  Task runner = [this, key] { drain_strand(key); };
  if (pool == Pool::Workers) {
    workers_.post(std::move(runner));
  } else if (!blocking_.try_post(std::move(runner))) {
    return false;
  }
  strands_[key].push_back(std::move(task));
  return true;
}

void AsyncRuntime::drain_strand(const std::string& key) {
  while (true) {
    Task task;
    {
      std::lock_guard lock(strands_mutex_);
      auto it = strands_.find(key);
      if (it->second.empty()) {
        strands_.erase(it);
        return;
      }
      task = std::move(it->second.front());
      it->second.pop_front();
    }
    catch_panic([&] { task(); });
  }
}

}  // namespace command
