// The open incoming files: one write session per transfer id, and the bytes accepted per transfer
// (for the progress lines of the transfer log). Start-up manages the process's registry; the
// commands read it from their invocation and the partial sweep is handed it.
//
// Each session has a lock of its own, held while its file is written: a destination that is slow
// or stalled (a network share, a dead disk) holds only its own transfer. The table's lock guards
// the table alone, never a write or a stat.
//
// Thread: any. The table's and the counts' locks are never held together; a session's lock is
// never held while one of them is taken.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/safe_file.h"

namespace files {

// Closes what it was given when the session that holds it ends (closed, suspended, aborted or
// replaced): the session's loopback intake.
class SessionEnd {
 public:
  SessionEnd() = default;
  explicit SessionEnd(std::function<void()> end) : end_(std::move(end)) {}
  SessionEnd(SessionEnd&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
  SessionEnd& operator=(SessionEnd&& other) noexcept {
    if (this != &other) {
      run();
      end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
  }
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;
  ~SessionEnd() { run(); }

 private:
  void run() {
    if (auto end = std::exchange(end_, nullptr)) end();
  }
  std::function<void()> end_;
};

struct WriteSession {
  BufferedWriter writer;
  std::string path;   // the partial file
  std::string name;   // the name the final file takes
  SessionEnd intake;  // the session's loopback intake, closed with it
  bool intake_open = false;         // its bodies are still written
  std::uint64_t intake_taken = 0;   // the bytes its bodies wrote
};

class WriteSessions {
 public:
  WriteSessions() = default;
  // Only while registering, before any other thread can reach it; the locks are not moved.
  WriteSessions(WriteSessions&& other) noexcept
      : sessions_(std::move(other.sessions_)), counts_(std::move(other.counts_)) {}
  WriteSessions(const WriteSessions&) = delete;
  WriteSessions& operator=(const WriteSessions&) = delete;
  WriteSessions& operator=(WriteSessions&&) = delete;

  // Replaces (flushes and closes) a session already registered under `transfer_id`.
  void insert(const std::string& transfer_id, WriteSession session);
  std::optional<WriteSession> take(const std::string& transfer_id);

  // Writes to the session's file under the session's lock. Nothing when there is no such
  // session; else the write's result.
  std::optional<Result<void>> write(const std::string& transfer_id, std::string_view bytes);

  // The device of the session's file (0 when it could not be read); none when there is no such
  // session. Waits for no session's write.
  std::optional<dev_t> device(const std::string& transfer_id);
  // Gives the session of `transfer_id` its intake's end; false (and `end` run at once) when there
  // is no such session.
  bool attach_intake(const std::string& transfer_id, SessionEnd end);
  // Writes a body the session's intake took, as `write` does; nothing once the intake was ended
  // by `end_intake` (or replaced).
  std::optional<Result<void>> write_from_intake(const std::string& transfer_id,
                                                std::string_view bytes);
  // Ends the session's intake: the bodies it is still taking are refused. How many bytes its
  // bodies wrote; none when there is no such session.
  std::optional<std::uint64_t> end_intake(const std::string& transfer_id);

  // True when an open session writes the file `path` names: the same file (device and inode,
  // as its file was when the session was registered), however the path spells it, or the same
  // text. Waits for no session's write.
  bool is_partial_in_use(const std::string& path);

  // Bytes accepted for a transfer: set, add (answering the old and new count), forget.
  void reset_count(const std::string& transfer_id);
  std::pair<std::uint64_t, std::uint64_t> add_count(const std::string& transfer_id,
                                                    std::uint64_t bytes);
  void forget_count(const std::string& transfer_id);

 private:
  // A registered session. `path`, `dev` and `ino` never change once registered; `session` is
  // empty once the entry left the table (taken or replaced) while a write still held it.
  struct Entry {
    explicit Entry(WriteSession opened);
    std::mutex mu;
    std::optional<WriteSession> session;
    const std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    bool identified = false;  // dev and ino are known
  };
  std::shared_ptr<Entry> find(const std::string& transfer_id);

  std::mutex sessions_mu_;
  std::map<std::string, std::shared_ptr<Entry>> sessions_;
  std::mutex counts_mu_;
  std::map<std::string, std::uint64_t> counts_;
};

}  // namespace files
