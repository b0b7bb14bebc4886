#include "platform/panic.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

#include <fmt/format.h>

namespace {

std::atomic<pid_t> g_main_tid{0};
// How many `catch_panic` calls are running on this thread.
thread_local int t_recoverable_depth = 0;

void default_hook(const PanicInfo& info) {
  const std::string text = fmt::format("thread '{}' panicked at {}:\n{}\n", current_thread_name(),
                                       info.location.value_or("<inconnu>"),
                                       info.message.value_or("<payload non textuel>"));
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

std::mutex& hook_mutex() {
  static std::mutex mu;
  return mu;
}

PanicHandler& hook() {
  static PanicHandler h = default_hook;
  return h;
}

void run_hook(const PanicInfo& info) {
  PanicHandler h;
  {
    std::lock_guard lock(hook_mutex());
    h = hook();
  }
  h(info);
}

}  // namespace

PanicHandler take_panic_hook() {
  std::lock_guard lock(hook_mutex());
  return hook();
}

void set_panic_hook(PanicHandler handler) {
  std::lock_guard lock(hook_mutex());
  hook() = handler ? std::move(handler) : PanicHandler(default_hook);
}

void mark_main_thread() { g_main_tid = ::gettid(); }

void install_terminate_handler() {
  std::set_terminate([] {
    PanicInfo info;
    if (const std::exception_ptr e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        info.message = ex.what();
      } catch (...) {
      }
    } else {
      info.message = "std::terminate";
    }
    run_hook(info);
    std::fflush(nullptr);
    std::_Exit(kPanicExitCode);
  });
}

bool on_main_thread() { return g_main_tid.load() == ::gettid(); }

std::string current_thread_name() {
  if (on_main_thread()) return "main";
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "<unnamed>";
  }
  return name;
}

void panic_with(const PanicInfo& info) {
  run_hook(info);
  if (on_main_thread() && t_recoverable_depth == 0) {
    std::fflush(nullptr);
    // No static destructors: other threads may still run and hold what they would destroy.
    std::_Exit(kPanicExitCode);
  }
  throw PanicUnwind{};
}

void panic(std::string message, std::source_location where) {
  panic_with(PanicInfo{std::move(message),
                       fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column())});
}

bool catch_panic(const std::function<void()>& body) noexcept {
  struct Depth {
    Depth() { ++t_recoverable_depth; }
    ~Depth() { --t_recoverable_depth; }
  } depth;
  try {
    body();
    return true;
  } catch (const PanicUnwind&) {
  } catch (const std::exception& e) {
    run_hook(PanicInfo{std::string(e.what()), std::nullopt});
  } catch (...) {
    run_hook(PanicInfo{});
  }
  return false;
}

bool run_thread_body(const std::function<void()>& body) noexcept {
  try {
    body();
    return true;
  } catch (const PanicUnwind&) {
    return false;
  } catch (const std::exception& e) {
    PanicInfo info{std::string(e.what()), std::nullopt};
    run_hook(info);
  } catch (...) {
    run_hook(PanicInfo{});
  }
  if (on_main_thread()) std::_Exit(kPanicExitCode);
  return false;
}
