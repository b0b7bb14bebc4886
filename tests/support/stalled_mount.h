// A file system mounted by the test whose every request waits unanswered (FUSE), as a network
// share or a dead disk does: any lookup, stat or open under it stays in the kernel until the
// test releases the mount. Released, every held request and every later one fails with EIO, and
// the mount goes away with the object.
//
// Stall::Writes is a share that dies in the middle of a transfer: files are created and opened
// in its empty root, and every write or sync of them waits. Stall::FolderChanges is one that dies
// as a transfer ends: its files take their bytes and their syncs, but a rename or a sync of its
// root waits.
//
// Thread: one thread of its own serves the kernel's requests; the methods from any thread.
// Needs /dev/fuse and the right to mount (root, or fusermount3).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace test_support {

enum class Stall { Everything, Writes, FolderChanges };

class StalledMount {
 public:
  // Mounts on a new empty folder under `parent`, its type "fuse." + `subtype` (a network file
  // system's name makes it one); `error` says why when mounted() is false.
  explicit StalledMount(const std::filesystem::path& parent,
                        const std::string& subtype = "stalled", Stall stall = Stall::Everything);
  ~StalledMount();
  StalledMount(const StalledMount&) = delete;
  StalledMount& operator=(const StalledMount&) = delete;

  bool mounted() const;
  const std::string& error() const;
  const std::filesystem::path& root() const;

  // How many requests wait unanswered now.
  int held() const;
  // Answers every held request, and every later one, with EIO.
  void release();

  // What the file system's callbacks reach.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace test_support
