#include "support/stalled_mount.h"

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <cerrno>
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

}  // namespace

StalledMount::StalledMount(const std::filesystem::path& parent, const std::string& subtype)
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
  s.session = fuse_session_new(&args, &kOps, sizeof(kOps), &s);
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
