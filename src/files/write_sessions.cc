#include "files/write_sessions.h"

#include <sys/stat.h>

namespace files {

void WriteSessions::insert(const std::string& transfer_id, WriteSession session) {
  std::optional<WriteSession> replaced;
  {
    std::lock_guard lock(sessions_mu_);
    auto it = sessions_.find(transfer_id);
    if (it != sessions_.end()) {
      replaced = std::move(it->second);
      it->second = std::move(session);
    } else {
      sessions_.emplace(transfer_id, std::move(session));
    }
  }
  // `replaced` is flushed and closed here, outside the lock.
}

std::optional<WriteSession> WriteSessions::take(const std::string& transfer_id) {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(transfer_id);
  if (it == sessions_.end()) return std::nullopt;
  WriteSession session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

std::optional<Result<void>> WriteSessions::write(const std::string& transfer_id,
                                                 std::string_view bytes) {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(transfer_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.writer.write(bytes);
}

bool WriteSessions::attach_intake(const std::string& transfer_id, SessionEnd end) {
  SessionEnd previous;
  {
    std::lock_guard lock(sessions_mu_);
    auto it = sessions_.find(transfer_id);
    if (it == sessions_.end()) return false;  // `end` runs on return, outside the lock
    previous = std::exchange(it->second.intake, std::move(end));
    it->second.intake_open = true;
    it->second.intake_taken = 0;
  }
  return true;
}

std::optional<Result<void>> WriteSessions::write_from_intake(const std::string& transfer_id,
                                                             std::string_view bytes) {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(transfer_id);
  if (it == sessions_.end() || !it->second.intake_open) return std::nullopt;
  auto written = it->second.writer.write(bytes);
  if (written) it->second.intake_taken += bytes.size();
  return written;
}

std::optional<std::uint64_t> WriteSessions::end_intake(const std::string& transfer_id) {
  SessionEnd ended;
  std::uint64_t taken = 0;
  {
    std::lock_guard lock(sessions_mu_);
    auto it = sessions_.find(transfer_id);
    if (it == sessions_.end()) return std::nullopt;
    ended = std::exchange(it->second.intake, SessionEnd());
    it->second.intake_open = false;
    taken = it->second.intake_taken;
  }
  return taken;  // the intake is closed here, outside the lock
}

bool WriteSessions::is_partial_in_use(const std::string& path) {
  struct stat target {};
  const bool known = ::stat(path.c_str(), &target) == 0;
  std::lock_guard lock(sessions_mu_);
  for (const auto& [id, session] : sessions_) {
    if (session.path == path) return true;
    struct stat open_file {};
    if (known && ::fstat(session.writer.fd(), &open_file) == 0 &&
        open_file.st_dev == target.st_dev && open_file.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

void WriteSessions::reset_count(const std::string& transfer_id) {
  std::lock_guard lock(counts_mu_);
  counts_[transfer_id] = 0;
}

std::pair<std::uint64_t, std::uint64_t> WriteSessions::add_count(const std::string& transfer_id,
                                                                 std::uint64_t bytes) {
  std::lock_guard lock(counts_mu_);
  std::uint64_t& count = counts_[transfer_id];
  const std::uint64_t old = count;
  count += bytes;
  return {old, count};
}

void WriteSessions::forget_count(const std::string& transfer_id) {
  std::lock_guard lock(counts_mu_);
  counts_.erase(transfer_id);
}

}  // namespace files
