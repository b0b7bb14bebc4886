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

// Whether `canonical` (a resolved path) lies on a network file system: the type of the mount that
// holds it, else its file system's magic number.
bool is_on_network_fs(const std::string& canonical);

// Whether resolving the absolute `path` would look something up on a network file system of
// `mounts`: some step of it, read as text ("." skipped, ".." going back a step), is a network
// mount point or lies under one. Reads nothing but the table, so that a mount that no longer
// answers is refused before any lookup reaches it.
bool passes_network_mount(std::string_view path, const std::vector<MountEntry>& mounts);

}  // namespace files
