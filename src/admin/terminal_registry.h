// The open terminals of the process: at most eight shells, each under the id its page chose,
// with its output streamed to the page's channel by a reader thread of its own.
//
// A terminal ends once: by close(), by its page going away (which counts as a close), or by its
// output ending (the shell exited). Ending it kills every process of its session; the reader
// then sends the exit event and, when its entry was still registered, writes the exit line.
//
// Thread: any. Lock order: the registry lock before a session's writer lock; the registry lock is
// never held while output is read, a shell is waited for, or a channel message is sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "admin/linux/forkpty_terminal.h"
#include "framework/channel.h"
#include "platform/clock.h"
#include "platform/named_thread.h"
#include "platform/result.h"

namespace admin {

inline constexpr std::size_t kMaxTerminals = 8;
inline constexpr std::size_t kTerminalReadBytes = 8192;
inline constexpr std::chrono::milliseconds kTerminalWriteStall{2000};

class TerminalRegistry {
 public:
  using ShellSource = std::function<std::vector<ShellCandidate>()>;

  // `clock` gives the durations of the log lines; `write_stall` bounds a write that makes no
  // progress.
  TerminalRegistry(Clock& clock, ShellSource shells,
                   std::chrono::milliseconds write_stall = kTerminalWriteStall);
  // Ends every terminal and joins the readers.
  ~TerminalRegistry();
  TerminalRegistry(const TerminalRegistry&) = delete;
  TerminalRegistry& operator=(const TerminalRegistry&) = delete;

  struct OpenRequest {
    std::string id;
    std::string viewer_id;
    std::uint16_t cols = 80;  // already within 1..1000
    std::uint16_t rows = 80;
    framework::Channel events;
  };
  // Starts a shell, registers it and its reader; the errors are the texts of term_open.
  Result<void> open(OpenRequest request);
  // Frees the id at once; the terminal ends, and its close line is written, on a thread of its
  // own. An unknown id does nothing.
  void close(const std::string& id);
  // An unknown id does nothing; a write that cannot finish fails with "Écriture : ...".
  Result<void> write(const std::string& id, std::string_view bytes);
  // An unknown id does nothing; a failure is "Redimensionnement : ...".
  Result<void> resize(const std::string& id, std::uint16_t cols, std::uint16_t rows);

  std::size_t count();

 private:
  struct Session;
  struct Reader {
    std::shared_ptr<std::atomic<bool>> done;
    NamedThread thread;
  };

  void read_output(std::shared_ptr<Session> session);
  // Ends a session taken out of the registry, with its close line.
  void end_closed(Session& session);
  // The same on a thread of its own, for a close and for the page's going, which the event loop
  // reports: ending the shell reads its processes and waits for them, and the line goes to the
  // disk.
  void end_elsewhere(std::shared_ptr<Session> session);
  void join_finished_readers();
  std::uint64_t seconds_since(const Session& session);

  Clock& clock_;
  ShellSource shells_;
  std::chrono::milliseconds write_stall_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::mutex readers_mutex_;
  std::vector<Reader> readers_;
};

// The open terminals as start-up hands them to the terminal commands, a managed state (in the
// program a registry on the system clock and the user's login shells). The registry stays where
// it was built: its readers and page hooks refer to it.
class TerminalService {
 public:
  explicit TerminalService(std::unique_ptr<TerminalRegistry> registry)
      : registry_(std::move(registry)) {}

  TerminalRegistry& registry() const { return *registry_; }

 private:
  std::unique_ptr<TerminalRegistry> registry_;
};

}  // namespace admin
