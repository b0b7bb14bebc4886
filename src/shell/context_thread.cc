#include "shell/context_thread.h"

#include <pthread.h>

#include <cstdlib>

#include "platform/named_thread.h"
#include "platform/panic.h"

namespace shell {
namespace {

struct Job {
  std::optional<config::AppContext> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  set_current_thread_name("context-create");
  run_thread_body([job] {
#ifdef TLP_TEST_BUILD
    if (const char* v = std::getenv("TLP_TEST_PANIC_IN_CONTEXT"); v != nullptr && v[0] == '1') {
      panic("panne provoquée pour les tests dans la création du contexte");
    }
#endif
    job->result = config::generated_context();
  });
  return nullptr;
}

}  // namespace

std::optional<config::AppContext> build_context_on_thread() {
  Job job;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
              pthread_create(&thread, &attr, context_thread_main, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace shell
