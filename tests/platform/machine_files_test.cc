#include "platform/machine_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// What another local user may leave in the folder under the name the program reads.
struct Planted {
  std::string_view name;
  std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
  bool needs_root = false;
};

const Planted kPlanted[] = {
    {"fifo", [](const fs::path& f, const fs::path&) { ASSERT_EQ(mkfifo(f.c_str(), 0666), 0); }},
    {"symbolic link to a good file",
     [](const fs::path& f, const fs::path& elsewhere) { fs::create_symlink(elsewhere, f); }},
    {"dangling symbolic link",
     [](const fs::path& f, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "x", f); }},
    {"folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }},
    {"file of another user",
     [](const fs::path& f, const fs::path&) {
       write_file(f, "1");
       ASSERT_EQ(chown(f.c_str(), kNobody, kNobody), 0);
     },
     true},
};

TEST(MachineFiles, WhatAnotherUserPlantsCountsAsAbsent) {
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.name);
    if (p.needs_root && geteuid() != 0) continue;
    TempDir dir;
    write_file(dir / "good", "1");
    const fs::path file = dir / "planted";
    p.make(file, dir / "good");
    for (const FileOwner owner : {FileOwner::Root, FileOwner::RootOrUser}) {
      EXPECT_FALSE(machine_file_present(file, owner));
      // A FIFO must not hang the reader: it opens without blocking and is refused.
      EXPECT_EQ(read_machine_file(file, owner), std::nullopt);
    }
    EXPECT_FALSE(open_machine_file_for_writing(file, true));
    EXPECT_FALSE(open_machine_file_for_writing(file, false));
    EXPECT_EQ(read_file(dir / "good"), "1") << "nothing written through the name";
  }
}

TEST(MachineFiles, OwnRegularFileWithinTheCap) {
  TempDir dir;
  write_file(dir / "f", "abc");
  EXPECT_TRUE(machine_file_present(dir / "f", FileOwner::RootOrUser));
  EXPECT_EQ(read_machine_file(dir / "f", FileOwner::RootOrUser), "abc");
  EXPECT_EQ(read_machine_file(dir / "f", FileOwner::RootOrUser, 3), "abc");
  EXPECT_EQ(read_machine_file(dir / "f", FileOwner::RootOrUser, 2), std::nullopt);
  // Only root's files count where the supervisor writes.
  EXPECT_EQ(machine_file_present(dir / "f", FileOwner::Root), geteuid() == 0);
  EXPECT_FALSE(machine_file_present(dir / "missing", FileOwner::RootOrUser));
  EXPECT_EQ(read_machine_file(dir / "missing", FileOwner::RootOrUser), std::nullopt);
}

// The system's own files give a size of 0 and hold more: the read goes by what it gets, still
// within the cap.
TEST(MachineFiles, ReadsPastTheSizeTheFileClaims) {
  const fs::path status = "/proc/self/status";
  const auto text = read_machine_file(status, FileOwner::RootOrUser);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("Name:")) << *text;
  EXPECT_EQ(read_machine_file(status, FileOwner::RootOrUser, 8), std::nullopt);
}

TEST(MachineFiles, WritingCreatesAppendsOrReplacesOurFile) {
  TempDir dir;
  const fs::path f = dir / "log";
  for (const char* line : {"a\n", "b\n"}) {
    auto fd = open_machine_file_for_writing(f, true, 0640);
    ASSERT_TRUE(fd) << fd.error().text;
    ASSERT_EQ(::write(fd->get(), line, 2), 2);
  }
  EXPECT_EQ(read_file(f), "a\nb\n");
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto fd = open_machine_file_for_writing(f, false);
  ASSERT_TRUE(fd);
  EXPECT_EQ(read_file(f), "") << "replacing empties the file first";
}

TEST(MachineFiles, WritingRefusesASecondLink) {
  TempDir dir;
  write_file(dir / "elsewhere", "keep");
  fs::create_hard_link(dir / "elsewhere", dir / "log");
  EXPECT_FALSE(open_machine_file_for_writing(dir / "log", true));
  EXPECT_FALSE(open_machine_file_for_writing(dir / "log", false));
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
}

}  // namespace

// Markers change what this user's program does: only root's count, or this user's own for a choice
// of theirs; a folder at the name counts only as the supervisor's (root's) marker.
TEST(MachineFiles, MarkersCountOnlyFromTheirOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another account's markers needs root (chown)";
  struct Case {
    std::string_view name;
    std::function<void(const fs::path&)> make;
    bool set;     // machine_marker_set, Root and RootOrUser alike
    bool set_by;  // machine_marker_set_by root
  };
  const Case kCases[] = {
      {"root's file", [](const fs::path& m) { write_file(m, ""); }, true, true},
      {"root's folder", [](const fs::path& m) { fs::create_directory(m); }, true, true},
      {"another account's file",
       [](const fs::path& m) {
         write_file(m, "");
         ASSERT_EQ(chown(m.c_str(), kNobody, kNobody), 0);
       },
       false, false},
      {"another account's folder",
       [](const fs::path& m) {
         fs::create_directory(m);
         ASSERT_EQ(chown(m.c_str(), kNobody, kNobody), 0);
       },
       false, false},
      {"another account's FIFO",
       [](const fs::path& m) {
         ASSERT_EQ(mkfifo(m.c_str(), 0666), 0);
         ASSERT_EQ(chown(m.c_str(), kNobody, kNobody), 0);
       },
       false, false},
      {"a link to root's file",
       [](const fs::path& m) {
         write_file(m.string() + ".target", "");
         fs::create_symlink(m.string() + ".target", m);
       },
       false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path marker = dir / "recording.enabled";
    c.make(marker);
    EXPECT_EQ(machine_marker_set(marker, FileOwner::Root), c.set);
    EXPECT_EQ(machine_marker_set(marker, FileOwner::RootOrUser), c.set);
    EXPECT_EQ(machine_marker_set_by(marker, 0), c.set_by);
  }
}
