// The mounts of this process's namespace, from /proc/self/mountinfo, and which of them are
// network file systems (the program never browses or creates folders on those).
//
// Thread: any.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/mount_info.h"

namespace files {

std::vector<MountEntry> read_mount_table();

bool is_network_fs_type(std::string_view fs_type);

// Whether `canonical` (a resolved path) lies on a network file system: its file system's magic
// number, else the type of the mount that holds it.
bool is_on_network_fs(const std::string& canonical);

}  // namespace files
