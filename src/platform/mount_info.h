// The mount table of this process's namespace as /proc/<pid>/mountinfo writes it:
//   id parent major:minor root mount-point options [optional...] - type source super-options
// with blank, tab, newline and backslash in the fields written as "\ooo".
//
// Thread: any.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
  std::string mount_point;  // octal escapes decoded
  std::string fs_type;      // "ext4", "nfs4", "fuse.sshfs", ...
  std::string source;       // "/dev/sda1", "server:/export", ... (decoded)
  std::string device;       // "major:minor"; major 0 for file systems without a block device
  bool operator==(const MountEntry&) const = default;
};

// One entry per well-formed line, in table order; other lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
