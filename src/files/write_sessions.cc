#include "files/write_sessions.h"

#include <sys/stat.h>

namespace files {

WriteSessions::Entry::Entry(WriteSession opened) : path(opened.path) {
  struct stat st {};
  if (::fstat(opened.writer.fd(), &st) == 0) {
    dev = st.st_dev;
    ino = st.st_ino;
    identified = true;
  }
  session.emplace(std::move(opened));
}

std::shared_ptr<WriteSessions::Entry> WriteSessions::find(const std::string& transfer_id) {
  std::lock_guard lock(sessions_mu_);
  const auto it = sessions_.find(transfer_id);
  return it == sessions_.end() ? nullptr : it->second;
}

void WriteSessions::insert(const std::string& transfer_id, WriteSession session) {
  // The file is identified here, on the caller's thread, before the table is locked.
  auto entry = std::make_shared<Entry>(std::move(session));
  std::shared_ptr<Entry> replaced;
  {
    std::lock_guard lock(sessions_mu_);
    std::shared_ptr<Entry>& slot = sessions_[transfer_id];
    replaced = std::exchange(slot, std::move(entry));
  }
  if (!replaced) return;
  // After a write of the replaced session still in progress; flushed and closed here, outside
  // every lock.
  std::optional<WriteSession> dropped;
  std::lock_guard lock(replaced->mu);
  dropped = std::exchange(replaced->session, std::nullopt);
}

std::optional<WriteSession> WriteSessions::take(const std::string& transfer_id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(sessions_mu_);
    auto it = sessions_.find(transfer_id);
    if (it == sessions_.end()) return std::nullopt;
    entry = std::move(it->second);
    sessions_.erase(it);
  }
  std::lock_guard lock(entry->mu);
  return std::exchange(entry->session, std::nullopt);
}

std::optional<Result<void>> WriteSessions::write(const std::string& transfer_id,
                                                 std::string_view bytes) {
  const auto entry = find(transfer_id);
  if (!entry) return std::nullopt;
  std::lock_guard lock(entry->mu);
  if (!entry->session) return std::nullopt;
  return entry->session->writer.write(bytes);
}

std::optional<dev_t> WriteSessions::device(const std::string& transfer_id) {
  const auto entry = find(transfer_id);
  if (!entry) return std::nullopt;
  return entry->dev;  // set before the entry was registered, never changed
}

bool WriteSessions::attach_intake(const std::string& transfer_id, SessionEnd end) {
  const auto entry = find(transfer_id);
  if (!entry) return false;  // `end` runs on return, outside the locks
  SessionEnd previous;
  std::lock_guard lock(entry->mu);
  if (!entry->session) return false;
  previous = std::exchange(entry->session->intake, std::move(end));
  entry->session->intake_open = true;
  entry->session->intake_taken = 0;
  return true;
}

std::optional<Result<void>> WriteSessions::write_from_intake(const std::string& transfer_id,
                                                             std::string_view bytes) {
  const auto entry = find(transfer_id);
  if (!entry) return std::nullopt;
  std::lock_guard lock(entry->mu);
  if (!entry->session || !entry->session->intake_open) return std::nullopt;
  auto written = entry->session->writer.write(bytes);
  if (written) entry->session->intake_taken += bytes.size();
  return written;
}

std::optional<std::uint64_t> WriteSessions::end_intake(const std::string& transfer_id) {
  const auto entry = find(transfer_id);
  if (!entry) return std::nullopt;
  SessionEnd ended;  // the intake is closed on return, outside the lock
  std::lock_guard lock(entry->mu);
  if (!entry->session) return std::nullopt;
  ended = std::exchange(entry->session->intake, SessionEnd());
  entry->session->intake_open = false;
  return entry->session->intake_taken;
}

bool WriteSessions::is_partial_in_use(const std::string& path) {
  struct stat target {};
  const bool known = ::stat(path.c_str(), &target) == 0;
  std::lock_guard lock(sessions_mu_);
  for (const auto& [id, entry] : sessions_) {
    if (entry->path == path) return true;
    if (known && entry->identified && entry->dev == target.st_dev &&
        entry->ino == target.st_ino) {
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
