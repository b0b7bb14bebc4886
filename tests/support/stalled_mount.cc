#include "support/stalled_mount.h"

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

struct StalledMount::State {
  std::filesystem::path root;
  std::string error;
  fuse_session* session = nullptr;
  bool mounted = false;
  std::thread loop;
  mutable std::mutex mu;
  std::vector<fuse_req_t> held;
  bool released = false;
  // Stall::Writes and FolderChanges: the files created in the root, by name, and the next
  // inode.
  std::map<std::string, fuse_ino_t> files;
  fuse_ino_t next_ino = FUSE_ROOT_ID + 1;

  // Holds `req`, or fails it at once once released.
  void hold(fuse_req_t req) {
    {
      std::lock_guard lock(mu);
      if (!released) {
        held.push_back(req);
        return;
      }
    }
    fuse_reply_err(req, EIO);
  }
};

namespace {

StalledMount::State* state_of(fuse_req_t req) {
  return static_cast<StalledMount::State*>(fuse_req_userdata(req));
}

// Every operation a lookup, stat or open reaches: held. Forget needs no answer.
const fuse_lowlevel_ops kOps = [] {
  fuse_lowlevel_ops ops{};
  ops.lookup = [](fuse_req_t req, fuse_ino_t, const char*) { state_of(req)->hold(req); };
  ops.getattr = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { state_of(req)->hold(req); };
  ops.opendir = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { state_of(req)->hold(req); };
  ops.open = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { state_of(req)->hold(req); };
  ops.statfs = [](fuse_req_t req, fuse_ino_t) { state_of(req)->hold(req); };
  ops.access = [](fuse_req_t req, fuse_ino_t, int) { state_of(req)->hold(req); };
  ops.mkdir = [](fuse_req_t req, fuse_ino_t, const char*, mode_t) { state_of(req)->hold(req); };
  ops.create = [](fuse_req_t req, fuse_ino_t, const char*, mode_t, fuse_file_info*) {
    state_of(req)->hold(req);
  };
  ops.readlink = [](fuse_req_t req, fuse_ino_t) { state_of(req)->hold(req); };
  ops.forget = [](fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); };
  return ops;
}();

// No attribute or name is cached: every request reaches the file system.
fuse_entry_param file_entry(fuse_ino_t ino) {
  fuse_entry_param e{};
  e.ino = ino;
  e.attr.st_ino = ino;
  e.attr.st_mode = S_IFREG | 0600;
  e.attr.st_nlink = 1;
  return e;
}

const fuse_lowlevel_ops kWriteOps = [] {
  fuse_lowlevel_ops ops{};
  ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
    StalledMount::State& s = *state_of(req);
    std::unique_lock lock(s.mu);
    const auto it = s.files.find(name);
    if (parent != FUSE_ROOT_ID || it == s.files.end()) {
      lock.unlock();
      fuse_reply_err(req, ENOENT);
      return;
    }
    const fuse_entry_param e = file_entry(it->second);
    lock.unlock();
    fuse_reply_entry(req, &e);
  };
  ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    struct stat st {};
    st.st_ino = ino;
    st.st_mode = ino == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0600);
    st.st_nlink = ino == FUSE_ROOT_ID ? 2 : 1;
    fuse_reply_attr(req, &st, 0);
  };
  ops.access = [](fuse_req_t req, fuse_ino_t, int) { fuse_reply_err(req, 0); };
  ops.create = [](fuse_req_t req, fuse_ino_t parent, const char* name, mode_t,
                  fuse_file_info* fi) {
    StalledMount::State& s = *state_of(req);
    if (parent != FUSE_ROOT_ID) {
      fuse_reply_err(req, EACCES);
      return;
    }
    fuse_ino_t ino;
    {
      std::lock_guard lock(s.mu);
      if (s.files.contains(name)) {
        ino = 0;
      } else {
        ino = s.next_ino++;
        s.files.emplace(name, ino);
      }
    }
    if (ino == 0) {
      fuse_reply_err(req, EEXIST);
      return;
    }
    // Each write reaches the file system, not a cache in the kernel.
    fi->direct_io = 1;
    const fuse_entry_param e = file_entry(ino);
    fuse_reply_create(req, &e, fi);
  };
  ops.open = [](fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    fi->direct_io = 1;
    fuse_reply_open(req, fi);
  };
  ops.write = [](fuse_req_t req, fuse_ino_t, const char*, size_t, off_t, fuse_file_info*) {
    state_of(req)->hold(req);
  };
  ops.fsync = [](fuse_req_t req, fuse_ino_t, int, fuse_file_info*) { state_of(req)->hold(req); };
  ops.flush = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); };
  ops.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); };
  ops.forget = [](fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); };
  return ops;
}();

// The files' bytes and syncs are answered; the root's changes wait.
const fuse_lowlevel_ops kFolderChangeOps = [] {
  fuse_lowlevel_ops ops = kWriteOps;
  ops.write = [](fuse_req_t req, fuse_ino_t, const char*, size_t size, off_t, fuse_file_info*) {
    fuse_reply_write(req, size);
  };
  ops.fsync = [](fuse_req_t req, fuse_ino_t, int, fuse_file_info*) { fuse_reply_err(req, 0); };
  ops.rename = [](fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned int) {
    state_of(req)->hold(req);
  };
  ops.fsyncdir = [](fuse_req_t req, fuse_ino_t, int, fuse_file_info*) { state_of(req)->hold(req); };
  return ops;
}();

}  // namespace

StalledMount::StalledMount(const std::filesystem::path& parent, const std::string& subtype,
                           Stall stall)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.root = parent / "stalled";
  std::error_code ec;
  std::filesystem::create_directories(s.root, ec);
  if (ec) {
    s.error = "cannot create the mount point: " + ec.message();
    return;
  }
  const std::string options = "fsname=stalled,subtype=" + subtype;
  const char* argv[] = {"stalled", "-o", options.c_str(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  const fuse_lowlevel_ops& ops = stall == Stall::Writes          ? kWriteOps
                                 : stall == Stall::FolderChanges ? kFolderChangeOps
                                                                 : kOps;
  s.session = fuse_session_new(&args, &ops, sizeof(ops), &s);
  // The library may have copied the arguments to add its own: the copy is ours to free.
  fuse_opt_free_args(&args);
  if (s.session == nullptr) {
    s.error = "fuse_session_new failed";
    return;
  }
  if (fuse_session_mount(s.session, s.root.c_str()) != 0) {
    s.error = "cannot mount (no /dev/fuse, or no right to mount)";
    fuse_session_destroy(s.session);
    s.session = nullptr;
    return;
  }
  s.mounted = true;
  s.loop = std::thread([&s] { fuse_session_loop(s.session); });
}

StalledMount::~StalledMount() {
  State& s = *state_;
  if (!s.mounted) return;
  release();
  fuse_session_exit(s.session);
  // Unmounting ends the loop's read of the device.
  fuse_session_unmount(s.session);
  s.loop.join();
  fuse_session_destroy(s.session);
}

bool StalledMount::mounted() const {
  return state_->mounted;
}
const std::string& StalledMount::error() const {
  return state_->error;
}
const std::filesystem::path& StalledMount::root() const {
  return state_->root;
}

int StalledMount::held() const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(state_->held.size());
}

void StalledMount::release() {
  std::vector<fuse_req_t> held;
  {
    std::lock_guard lock(state_->mu);
    state_->released = true;
    held.swap(state_->held);
  }
  for (fuse_req_t req : held) fuse_reply_err(req, EIO);
}

}  // namespace test_support
