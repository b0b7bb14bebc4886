#include "platform/named_thread.h"

#include <pthread.h>

#include <system_error>

#include "platform/panic.h"

void set_current_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

NamedThread::NamedThread(std::string name, std::function<void(std::stop_token)> body)
    : thread_([name = std::move(name), body = std::move(body)](std::stop_token st) {
        set_current_thread_name(name);
        run_thread_body([&] { body(st); });
      }) {}

Result<void> spawn_detached_or_error(std::string name, std::function<void()> body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)] {
      set_current_thread_name(name);
      run_thread_body(body);
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return fail(os_error_text(e.code().value()), e.code().value());
  }
}

bool try_spawn_detached(std::string name, std::function<void()> body) {
  return spawn_detached_or_error(std::move(name), std::move(body)).has_value();
}

void spawn_detached(std::string name, std::function<void()> body) {
  if (!try_spawn_detached(std::move(name), std::move(body))) panic("failed to spawn thread");
}
