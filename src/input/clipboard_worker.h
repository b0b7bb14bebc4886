// The "clipboard-io" worker: the one thread that reads and owns the X CLIPBOARD selection. Callers
// pack their work into a job, hand it over and wait for its reply for at most 2000 ms; a job whose
// caller gave up is marked abandoned and skipped (or cut short while it waits on an owner). While
// idle, and while a job waits on another program, the worker serves the requests of the programs
// that read what it owns.
//
// The jobs of the person and of the program itself run before every technician's job that waits,
// each side in arrival order: a technician's stream of clipboard writes never stands between the
// person and their clipboard.
//
// Thread: run_clipboard_job from any thread; the backend only on the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace input {

// One format of an owned selection: its target name and its bytes.
struct ClipTarget {
  std::string name;
  std::string bytes;
};

// What the program puts on the clipboard, in the order the targets are offered.
using ClipOffer = std::vector<ClipTarget>;

// Set by the caller once it stops waiting; reads and waits of the job stop early when set.
using AbandonFlag = std::atomic<bool>;

// On whose behalf a job runs: the person's (or the program's own), or a technician's.
enum class ClipFor { Person, Technician };

// The window system's side of the clipboard. Every call runs on the worker thread.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // A descriptor that becomes readable when serve() has work; -1 when there is none.
  virtual int event_fd() = 0;
  // Handles whatever arrived (requests for what we own, transfers in progress).
  virtual void serve() = 0;
  // The target names the current owner offers; empty without an owner.
  virtual Result<std::vector<std::string>> targets(const AbandonFlag& abandoned) = 0;
  // The owner's data for `target`; nothing when it has none.
  virtual Result<std::optional<std::string>> read(const std::string& target,
                                                  const AbandonFlag& abandoned) = 0;
  // Takes the clipboard with `offer`; answers once the change is counted in the sequence.
  virtual Result<void> own(ClipOffer offer) = 0;
  // Hands what we own to the clipboard manager, when one runs, serving its reads meanwhile: true
  // once the manager has kept it, false when we own nothing or no manager runs; an error when
  // the manager has not answered within `limit`.
  virtual Result<bool> hand_over(std::chrono::milliseconds limit) = 0;
};

struct ClipboardWorkerOptions {
  // Opens the window system's side, on the worker; retried by the next job after a failure,
  // whose text answers the job ("OpenClipboard failed: ...").
  std::function<Result<std::unique_ptr<ClipboardBackend>>()> open;
  // Starts the worker's thread with `body`; false when the system refuses it (the reason in
  // `why`). Defaults to a NamedThread "clipboard-io" that lives as long as the worker.
  std::function<bool(std::function<void()> body, std::string& why)> start_thread;
  // Waits on `cv` until `ready` or `limit` has passed; false on time-out. Defaults to the
  // condition variable's own timed wait.
  std::function<bool(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                     std::chrono::milliseconds limit, const std::function<bool()>& ready)>
      wait;
};

inline constexpr std::chrono::milliseconds kClipReplyWait{2000};

class ClipboardWorker {
 public:
  using JobBody = std::function<void(ClipboardBackend* backend, const Error* open_error,
                                     const AbandonFlag& abandoned)>;

  explicit ClipboardWorker(ClipboardWorkerOptions options);
  ~ClipboardWorker();
  ClipboardWorker(const ClipboardWorker&) = delete;
  ClipboardWorker& operator=(const ClipboardWorker&) = delete;

  // Runs `body` on the worker and waits for its reply (see run_clipboard_job below).
  template <class T>
  Result<T> run(std::string_view label, ClipFor who,
                std::function<Result<T>(ClipboardBackend&, const AbandonFlag&)> body);

 private:
  struct Job {
    std::shared_ptr<AbandonFlag> abandoned;
    JobBody body;
  };
  struct Impl;

  // False when the worker thread is not running.
  bool submit(Job job, ClipFor who);
  bool wait_reply(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  const std::function<bool()>& ready);

  std::unique_ptr<Impl> impl_;
};

std::string clip_worker_stopped_text();
std::string clip_timeout_text(std::string_view label);

template <class T>
Result<T> ClipboardWorker::run(
    std::string_view label, ClipFor who,
    std::function<Result<T>(ClipboardBackend&, const AbandonFlag&)> body) {
  struct Reply {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<T>> value;
  };
  auto reply = std::make_shared<Reply>();
  auto abandoned = std::make_shared<AbandonFlag>(false);
  Job job{
      abandoned, [reply, body = std::move(body)](ClipboardBackend* backend, const Error* open_error,
                                                 const AbandonFlag& flag) {
        Result<T> out =
            open_error != nullptr ? Result<T>(std::unexpected(*open_error)) : body(*backend, flag);
        std::lock_guard lock(reply->mu);
        reply->value.emplace(std::move(out));
        reply->cv.notify_all();
      }};
  if (!submit(std::move(job), who)) return fail(clip_worker_stopped_text());
  std::unique_lock lock(reply->mu);
  if (!wait_reply(reply->cv, lock, [&] { return reply->value.has_value(); })) {
    abandoned->store(true);
    return fail(clip_timeout_text(label));
  }
  return std::move(*reply->value);
}

}  // namespace input
