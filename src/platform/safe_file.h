// File operations for folders where other users or programs may act at the same time (the
// machine data folder, the download folder): names are created exclusively and renamed without
// replacing, links are never followed at the last component, and errors keep their errno.
//
// Thread: any. A BufferedWriter belongs to one thread at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

// A path that holds a NUL byte cannot name a file: such calls fail with EINVAL.
bool path_has_nul(std::string_view path);

// Creates `path` for writing; fails with EEXIST when anything (a link too) has that name.
Result<UniqueFd> create_exclusive(const std::string& path, mode_t mode = 0666);

// Opens an existing regular file for writing, without following a link at its name: appending
// (the file kept) or truncated to zero length.
enum class OpenMode { Append, Truncate };
Result<UniqueFd> open_existing_for_write(const std::string& path, OpenMode mode);

// Renames `from` to `to` unless `to` exists (EEXIST then). Where the file system refuses the
// no-replace rename, a hard link and an unlink of the old name do the same.
Result<void> rename_no_replace(const std::string& from, const std::string& to);

// What remains of `fd` up to its end; the first read error's errno in the Error's code.
Result<std::string> read_to_end(int fd);

// Flushes a folder's entries (a created or renamed name) to disk.
Result<void> fsync_dir(const std::string& folder);

// Writes through an 8 KiB buffer; the first failure's errno is kept in the Error's code.
class BufferedWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit BufferedWriter(UniqueFd fd) : fd_(std::move(fd)) { buffer_.reserve(kBufferSize); }
  BufferedWriter(BufferedWriter&&) = default;
  BufferedWriter& operator=(BufferedWriter&&) = default;
  // Flushes what is buffered; a failure is lost (call flush() first to see it).
  ~BufferedWriter();

  Result<void> write(std::string_view bytes);
  Result<void> flush();
  // flush(), then fsync of the file.
  Result<void> sync();
  // Drops what is buffered and cuts the file back to its first `size` bytes, writing on from
  // there: what a failed write left of a unit the caller gives up is taken back out.
  Result<void> rewind_to(std::uint64_t size);
  int fd() const { return fd_.get(); }

 private:
  Result<void> write_all(std::string_view bytes);

  UniqueFd fd_;
  std::string buffer_;
};
