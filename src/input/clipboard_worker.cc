#include "input/clipboard_worker.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <system_error>

#include "platform/log.h"
#include "platform/named_thread.h"

namespace input {
namespace {

constexpr std::string_view kClipLog = "tessaline_pro::clipboard";

}  // namespace

std::string clip_worker_stopped_text() {
  return "fil presse-papier arrêté";
}

std::string clip_timeout_text(std::string_view label) {
  return fmt::format("presse-papier indisponible ({}) : propriétaire bloqué — abandon après {} ms",
                     label, kClipReplyWait.count());
}

struct ClipboardWorker::Impl {
  ClipboardWorkerOptions options;
  std::mutex mu;
  std::deque<Job> jobs;             // the person's and the program's own
  std::deque<Job> technician_jobs;  // run only when `jobs` is empty
  bool running = false;
  bool stopping = false;
  int wake = -1;  // eventfd: a job was queued, or the worker is asked to stop
  NamedThread thread;

  void loop() {
    std::unique_ptr<ClipboardBackend> backend;
    std::optional<Error> open_error;
    for (;;) {
      std::optional<Job> job;
      {
        std::lock_guard lock(mu);
        if (stopping) return;
        std::deque<Job>& next = jobs.empty() ? technician_jobs : jobs;
        if (!next.empty()) {
          job.emplace(std::move(next.front()));
          next.pop_front();
        }
      }
      if (job) {
        if (job->abandoned->load()) continue;
        if (!backend) {
          auto opened = options.open
                            ? options.open()
                            : Result<std::unique_ptr<ClipboardBackend>>(fail("no window system"));
          if (opened) {
            backend = std::move(*opened);
            open_error.reset();
          } else {
            open_error = opened.error();
          }
        }
        job->body(backend.get(), backend ? nullptr : &*open_error, *job->abandoned);
        continue;
      }
      // Events a job's reads left queued are handled before sleeping on the descriptor.
      if (backend) backend->serve();
      pollfd fds[2] = {{wake, POLLIN, 0}, {backend ? backend->event_fd() : -1, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
      }
    }
  }
};

ClipboardWorker::ClipboardWorker(ClipboardWorkerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Impl* impl = impl_.get();
  std::string why;
  bool started = false;
  if (impl->wake < 0) {
    why = os_error_text(errno);
  } else if (impl->options.start_thread) {
    started = impl->options.start_thread([impl] { impl->loop(); }, why);
  } else {
    try {
      impl->thread = NamedThread("clipboard-io", [impl](std::stop_token) { impl->loop(); });
      started = true;
    } catch (const std::system_error& e) {
      why = e.what();
    }
  }
  if (!started) hostlog::warn(kClipLog, "impossible de démarrer le fil clipboard-io: {}", why);
  impl->running = started;
}

ClipboardWorker::~ClipboardWorker() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  if (impl_->wake >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(impl_->wake, &one, sizeof one);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->wake >= 0) ::close(impl_->wake);
}

bool ClipboardWorker::submit(Job job, ClipFor who) {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->running || impl_->stopping) return false;
    (who == ClipFor::Person ? impl_->jobs : impl_->technician_jobs).push_back(std::move(job));
  }
  const std::uint64_t one = 1;
  (void)!::write(impl_->wake, &one, sizeof one);
  return true;
}

bool ClipboardWorker::wait_reply(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                 const std::function<bool()>& ready) {
  if (impl_->options.wait) return impl_->options.wait(cv, lock, kClipReplyWait, ready);
  return cv.wait_for(lock, kClipReplyWait, ready);
}

}  // namespace input
