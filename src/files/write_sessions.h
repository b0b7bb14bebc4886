// The open incoming files: one write session per transfer id, the bytes accepted per transfer
// (for the progress lines of the transfer log), and the lock that makes the final-name search
// and rename of concurrent closes atomic.
//
// Thread: any. The three locks are never held together.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/safe_file.h"

namespace files {

struct WriteSession {
  BufferedWriter writer;
  std::string path;  // the partial file
  std::string name;  // the name the final file takes
};

class WriteSessions {
 public:
  // Replaces (flushes and closes) a session already registered under `transfer_id`.
  void insert(const std::string& transfer_id, WriteSession session);
  std::optional<WriteSession> take(const std::string& transfer_id);

  // Writes to the session's file under the lock, so that `is_partial_in_use` waits for a write
  // in progress. Nothing when there is no such session; else the write's result.
  std::optional<Result<void>> write(const std::string& transfer_id, std::string_view bytes);

  // True when an open session writes the file `path` names: the same file (device and inode),
  // however the path spells it, or the same text.
  bool is_partial_in_use(const std::string& path);

  // Bytes accepted for a transfer: set, add (answering the old and new count), forget.
  void reset_count(const std::string& transfer_id);
  std::pair<std::uint64_t, std::uint64_t> add_count(const std::string& transfer_id,
                                                    std::uint64_t bytes);
  void forget_count(const std::string& transfer_id);

  std::mutex& finalize_lock() { return finalize_mu_; }

 private:
  std::mutex sessions_mu_;
  std::map<std::string, WriteSession> sessions_;
  std::mutex counts_mu_;
  std::map<std::string, std::uint64_t> counts_;
  std::mutex finalize_mu_;
};

// The process's registry, created on first use.
WriteSessions& write_sessions();

}  // namespace files
