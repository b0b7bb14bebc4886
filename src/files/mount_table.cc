#include "files/mount_table.h"

#include <sys/vfs.h>

#include <array>
#include <fstream>
#include <sstream>

namespace files {
namespace {

// The statfs magic numbers of network file systems (linux/magic.h).
constexpr std::array<long, 10> kNetworkMagics = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x5346414F,  // AFS
    0x6B414653,  // AFS (kafs)
    0x00c36400,  // Ceph
    0x73757245,  // Coda
    0x564c,      // NCP
    0x01021997,  // 9p
};

}  // namespace

std::vector<MountEntry> read_mount_table() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_mountinfo(text.str());
}

bool is_network_fs_type(std::string_view fs_type) {
  constexpr std::array<std::string_view, 12> kTypes = {"nfs",   "nfs4",  "cifs",  "smb3",
                                                       "smbfs", "ncpfs", "afs",   "ceph",
                                                       "coda",  "9p",    "davfs", "glusterfs"};
  constexpr std::array<std::string_view, 7> kFuseTypes = {
      "sshfs", "rclone", "s3fs", "curlftpfs", "glusterfs", "gvfsd-fuse", "davfs"};
  for (auto t : kTypes) {
    if (fs_type == t) return true;
  }
  if (fs_type.starts_with("fuse.")) {
    const std::string_view subtype = fs_type.substr(5);
    for (auto t : kFuseTypes) {
      if (subtype == t) return true;
    }
  }
  return false;
}

namespace {

// The mount that holds `path`: the longest mount point that is `path` or one of its folders.
const MountEntry* holder_of(std::string_view path, const std::vector<MountEntry>& mounts) {
  const MountEntry* holder = nullptr;
  for (const auto& m : mounts) {
    const std::string_view point = m.mount_point;
    const bool holds =
        point == "/" || path == point ||
        (path.starts_with(point) && path.size() > point.size() && path[point.size()] == '/');
    if (holds && (!holder || point.size() >= holder->mount_point.size())) holder = &m;
  }
  return holder;
}

bool on_network_mount(std::string_view path, const std::vector<MountEntry>& mounts) {
  const MountEntry* holder = holder_of(path, mounts);
  return holder != nullptr && is_network_fs_type(holder->fs_type);
}

}  // namespace

bool is_on_network_fs(const std::string& canonical) {
  // The table first: it needs no lookup on the path's own file system. FUSE hides what is
  // behind it, and only the mount's subtype tells.
  if (on_network_mount(canonical, read_mount_table())) return true;
  struct statfs fs {};
  if (::statfs(canonical.c_str(), &fs) == 0) {
    for (long magic : kNetworkMagics) {
      if (static_cast<long>(fs.f_type) == magic) return true;
    }
  }
  return false;
}

bool passes_network_mount(std::string_view path, const std::vector<MountEntry>& mounts) {
  std::string at;  // the steps taken so far, "" for the root
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view step = path.substr(i, end - i);
    i = end + 1;
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      // Going back still looks up where it comes from: that step was checked already.
      at.resize(at.empty() ? 0 : at.rfind('/'));
      continue;
    }
    at += '/';
    at += step;
    if (on_network_mount(at, mounts)) return true;
  }
  return false;
}

}  // namespace files
