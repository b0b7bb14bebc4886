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

bool is_on_network_fs(const std::string& canonical) {
  struct statfs fs {};
  if (::statfs(canonical.c_str(), &fs) == 0) {
    for (long magic : kNetworkMagics) {
      if (static_cast<long>(fs.f_type) == magic) return true;
    }
  }
  // FUSE hides what is behind it: the mount's subtype tells (the longest mount point that holds
  // the path is its mount).
  const MountEntry* holder = nullptr;
  const auto mounts = read_mount_table();
  for (const auto& m : mounts) {
    const bool holds = canonical == m.mount_point || m.mount_point == "/" ||
                       canonical.starts_with(m.mount_point + "/");
    if (holds && (!holder || m.mount_point.size() >= holder->mount_point.size())) holder = &m;
  }
  return holder && is_network_fs_type(holder->fs_type);
}

}  // namespace files
