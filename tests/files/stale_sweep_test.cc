#include "files/stale_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_write.h"
#include "files/files_fixture.h"
#include "files/partial_resume.h"
#include "platform/testing/fake_clock.h"

namespace files {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t kDay = 86'400;

void age(const fs::path& p, std::int64_t mtime) {
  const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(StaleSweep, DeletesOnlyOldUnheldPartials) {
  FilesFixture f;
  const fs::path dl = f.downloads();
  const auto plant = [&](const std::string& name, std::uint64_t mtime) {
    write_file(dl / name, "x");
    age(dl / name, static_cast<std::int64_t>(mtime));
  };
  plant("old.a~1.tlppart", kNow - 8 * kDay);
  plant("exactly.a~1.tlppart", kNow - 7 * kDay);
  plant("recent.a~1.tlppart", kNow - 6 * kDay);
  plant("future.a~1.tlppart", kNow + kDay);
  plant("notes.txt", kNow - 100 * kDay);
  fs::create_directory(dl / "dir.a~1.tlppart");
  age(dl / "dir.a~1.tlppart", kNow - 30 * kDay);
  fs::create_symlink(dl / "notes.txt", dl / "link.a~1.tlppart");
  age(dl / "link.a~1.tlppart", kNow - 30 * kDay);
  // A partial that a session holds stays, whatever its age.
  OpenWrite held;
  held.transfer_id = "held";
  held.filename = "held.bin";
  ASSERT_TRUE(open_write(f.sessions(), f.app().grant(), held));
  age(dl / "held.bin.held~0.tlppart", kNow - 30 * kDay);

  FakeClock clock(kNow * 1000);
  EXPECT_EQ(
      sweep_stale_partials(f.sessions(), {(f.machine() / "staging").string(), dl.string()}, clock),
      (std::vector<int>{0, 2}));
  EXPECT_FALSE(fs::exists(dl / "old.a~1.tlppart"));
  EXPECT_FALSE(fs::exists(dl / "exactly.a~1.tlppart"));
  for (const char* kept : {"recent.a~1.tlppart", "future.a~1.tlppart", "notes.txt",
                           "dir.a~1.tlppart", "held.bin.held~0.tlppart"}) {
    EXPECT_TRUE(fs::exists(dl / kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(dl / "link.a~1.tlppart"));
  EXPECT_EQ(f.log_events().back(), "sweep dossier=Downloads effaces=2");
  abort_write(f.sessions(), "held");
}

// The sweep of the staging folder never walks through what someone put at its name: a link to a
// folder elsewhere is left alone, and the partials of our own staging folder go once the
// installation's folders are there.
TEST(StaleSweep, StagingIsOursOrNotSwept) {
  FilesFixture f;
  const fs::path elsewhere = f.root() / "elsewhere";
  fs::create_directories(elsewhere / std::to_string(::geteuid()));
  write_file(elsewhere / std::to_string(::geteuid()) / "old.a~1.tlppart", "x");
  age(elsewhere / std::to_string(::geteuid()) / "old.a~1.tlppart", kNow - 30 * kDay);
  fs::create_directory_symlink(elsewhere, f.machine() / "staging");
  FakeClock clock(kNow * 1000);
  EXPECT_EQ(sweep_stale_staging(f.sessions(), clock), 0);
  EXPECT_TRUE(fs::exists(elsewhere / std::to_string(::geteuid()) / "old.a~1.tlppart"));

  fs::remove(f.machine() / "staging");
  fs::create_directory(f.machine() / "staging");
  fs::permissions(f.machine() / "staging", fs::perms(0711));
  const fs::path ours = f.machine() / "staging" / std::to_string(::geteuid());
  fs::create_directory(ours);
  write_file(ours / "old.a~1.tlppart", "x");
  age(ours / "old.a~1.tlppart", kNow - 30 * kDay);
  fs::create_symlink(elsewhere / std::to_string(::geteuid()) / "old.a~1.tlppart",
                     ours / "link.a~1.tlppart");
  age(ours / "link.a~1.tlppart", kNow - 30 * kDay);
  EXPECT_EQ(sweep_stale_staging(f.sessions(), clock), 1);
  EXPECT_FALSE(fs::exists(ours / "old.a~1.tlppart"));
  EXPECT_TRUE(fs::is_symlink(ours / "link.a~1.tlppart"));
  EXPECT_TRUE(fs::exists(elsewhere / std::to_string(::geteuid()) / "old.a~1.tlppart"));
  EXPECT_EQ(fs::status(ours).permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace files
