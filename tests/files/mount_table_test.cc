#include "files/mount_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "files/local_path.h"
#include "support/stalled_mount.h"
#include "support/temp_dir.h"

namespace files {
namespace {

// Whether a path would reach a network mount on its way, read from the table alone.
TEST(MountTable, PassesNetworkMountReadsThePathAsText) {
  const auto mounts = parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /mnt/share rw - cifs //srv/share rw\n"
      "41 22 0:51 / /home/u/remote rw - fuse.sshfs u@h:/ rw\n"
      "42 41 8:2 / /home/u/remote/disk rw - ext4 /dev/sdb1 rw\n"
      "43 22 0:52 / /mnt/sharepoint rw - ext4 /dev/sdc1 rw\n");
  const struct {
    const char* path;
    bool network;
  } kCases[] = {
      {"/mnt/share", true},
      {"/mnt/share/", true},
      {"/mnt/share/docs/a.txt", true},
      {"//mnt//share", true},
      {"/mnt/./share/x", true},
      // Going back out still looked the share up on the way.
      {"/mnt/share/../sharepoint", true},
      {"/home/u/remote/x", true},
      // A local disk mounted inside the share is reached through it.
      {"/home/u/remote/disk/x", true},
      {"/mnt/sharepoint/x", false},
      {"/mnt/shar", false},
      {"/mnt/x/../sharepoint", false},
      {"/home/u/remotely", false},
      {"/", false},
      {"/home/u/Downloads", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(passes_network_mount(c.path, mounts), c.network) << c.path;
  }
}

// A share that no longer answers is refused from the table, before any lookup reaches it (a
// lookup there would wait for ever).
TEST(MountTable, AStalledShareIsRefusedBeforeAnyLookup) {
  TempDir dir;
  test_support::StalledMount share(dir.path(), "sshfs");
  ASSERT_TRUE(share.mounted()) << share.error();
  const std::string root = share.root().string();
  for (const std::string& path :
       {root, root + "/docs/a.txt", root + "/../stalled/x", dir.path().string() + "/./stalled/y"}) {
    auto resolved = std::async(std::launch::async, [&] { return resolve_local_path(path); });
    if (resolved.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      share.release();
      FAIL() << path << " waited on the share";
    }
    const auto result = resolved.get();
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().text, "Network paths are not permitted: " + path);
  }
  EXPECT_EQ(share.held(), 0);
}

}  // namespace
}  // namespace files
