// A user's own folder below the installation's parent, reached by an ordinary account: the
// layout scripts/install-machine-folder makes (machine folder 1777, "staging" of root 0711, the
// account's folder its own 0700) and what differs from it. Run as root, each case forks a child
// that becomes the account "nobody" before it opens the folder, so no right of root's helps it.
#include "platform/machine_subfolder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kAccount = 65534;  // nobody
constexpr uid_t kOtherAccount = 1;  // daemon

void make_folder(const fs::path& p, mode_t mode, uid_t owner) {
  fs::create_directory(p);
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
}

// What the account's program sees: the error text, or "ok" with the mode of its folder, after a
// file was made through the descriptor and the folder was listed through it.
std::string open_as_account(const fs::path& machine) {
  int out[2];
  if (::pipe(out) != 0) return "pipe";
  const pid_t child = ::fork();
  if (child < 0) return "fork";
  if (child == 0) {
    ::close(out[0]);
    std::string said;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kAccount, kAccount, kAccount) != 0 ||
        ::setresuid(kAccount, kAccount, kAccount) != 0) {
      said = "could not become the account";
    } else if (auto folder = open_machine_subfolder(machine, "staging", SubfolderMissing::Fail);
               !folder) {
      said = folder.error().text;
    } else if (auto made = folder->create_exclusive("setup.deb", 0600); !made) {
      said = "create: " + made.error().text;
    } else {
      struct stat st {};
      ::fstat(folder->fd(), &st);
      int names = 0;
      if (DIR* dir = ::fdopendir(::dup(folder->fd()))) {
        while (const dirent* e = ::readdir(dir)) names += e->d_name[0] != '.';
        ::closedir(dir);
      }
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
      said = "ok " + std::string(mode) + " listed " + std::to_string(names);
    }
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

TEST(MachineSubfolder, AnOrdinaryAccountReachesItsOwnFolderOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root (setresuid)";
  struct Case {
    const char* name;
    // Changes the installed layout: the machine folder, its "staging", the account's folder.
    std::function<void(const fs::path& machine, const fs::path& staging, const fs::path& own)>
        change;
    std::string expected;  // "ok ..." or the start of the error text
  };
  const std::string refused = " » refusé : il n'est pas celui de l'installation.";
  const Case kCases[] = {
      {"as installed", [](auto&, auto&, auto&) {}, "ok 0700 listed 1"},
      {"the account's folder wider than its own",
       [](auto&, auto&, const fs::path& own) { ::chmod(own.c_str(), 0755); }, "ok 0700 listed 1"},
      {"a staging folder that may be listed",
       [](auto&, const fs::path& staging, auto&) { ::chmod(staging.c_str(), 0755); },
       "ok 0700 listed 1"},
      {"a machine folder that may only be searched",
       [](const fs::path& machine, auto&, auto&) { ::chmod(machine.c_str(), 0711); },
       "ok 0700 listed 1"},
      {"staging of another account",
       [](auto&, const fs::path& staging, auto&) {
         ::chown(staging.c_str(), kOtherAccount, kOtherAccount);
       },
       "Dossier « {staging}" + refused},
      {"staging that others may write",
       [](auto&, const fs::path& staging, auto&) { ::chmod(staging.c_str(), 0733); },
       "Dossier « {staging}" + refused},
      {"the account's folder of root",
       [](auto&, auto&, const fs::path& own) { ::chown(own.c_str(), 0, 0); },
       "Dossier « {own}" + refused},
      {"a link of the account's at its folder's name",
       [](const fs::path& machine, auto&, const fs::path& own) {
         fs::remove(own);
         make_folder(machine / "elsewhere", 0700, kAccount);
         fs::create_symlink(machine / "elsewhere", own);
         ::lchown(own.c_str(), kAccount, kAccount);
       },
       "Dossier « {own}" + refused},
      {"no folder of the account's yet",
       [](auto&, auto&, const fs::path& own) { fs::remove(own); },
       "Dossier « {own} » absent : l'installation le crée."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path machine = dir / "machine";
    const fs::path staging = machine / "staging";
    const fs::path own = staging / std::to_string(kAccount);
    make_folder(machine, 01777, 0);
    make_folder(staging, 0711, 0);
    make_folder(own, 0700, kAccount);
    c.change(machine, staging, own);
    std::string expected = c.expected;
    for (const auto& [key, value] : {std::pair{"{staging}", staging}, std::pair{"{own}", own}}) {
      if (auto at = expected.find(key); at != std::string::npos) {
        expected.replace(at, std::string(key).size(), value.string());
      }
    }
    EXPECT_EQ(open_as_account(machine), expected);
    if (c.expected.starts_with("ok")) {
      struct stat st {};
      ASSERT_EQ(::stat((own / "setup.deb").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kAccount);
    } else {
      EXPECT_FALSE(fs::exists(own / "setup.deb"));
    }
  }
}

}  // namespace
