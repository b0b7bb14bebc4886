#include "platform/protected_blob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/testing/fake_random_source.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using ::testing::StartsWith;

namespace {

constexpr uid_t kNobody = 65534;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ProtectedBlob, RoundTripsAndMakesAPrivateKeyFileOnce) {
  TempDir home;
  const ProtectionScope scope{home / "data" / "TessalinePro"};
  const std::string kInputs[] = {"", "x", std::string("\0\xff secret", 9),
                                 std::string(1 << 20, 'v')};
  std::string first_key;
  for (const auto& input : kInputs) {
    SCOPED_TRACE(input.size());
    auto blob = dpapi_protect(input, scope);
    ASSERT_TRUE(blob) << blob.error().text;
    EXPECT_EQ(blob->size(), input.size() + 29);
    EXPECT_EQ((*blob)[0], '\x01');
    auto back = dpapi_unprotect(*blob, scope);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, input);
    const std::string key = read_file(scope.key_folder / kMasterKeyFileName);
    if (first_key.empty()) first_key = key;
    EXPECT_EQ(key, first_key);  // made once, then reused
  }
  EXPECT_EQ(first_key.size(), 32u);
  EXPECT_EQ(mode_of(scope.key_folder / kMasterKeyFileName), 0600u);
  EXPECT_EQ(mode_of(scope.key_folder), 0700u);
  // Only the key file is left: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(scope.key_folder), fs::directory_iterator()), 1);
  // Two protections of one text differ (a fresh nonce each time).
  EXPECT_NE(*dpapi_protect("same", scope), *dpapi_protect("same", scope));
}

TEST(ProtectedBlob, RefusesForeignDamagedAndCutBlobsAsInvalidData) {
  TempDir home;
  const ProtectionScope mine{home / "mine"};
  const ProtectionScope other{home / "other"};
  auto blob = dpapi_protect("the recording key", mine);
  ASSERT_TRUE(blob);
  ASSERT_TRUE(dpapi_protect("makes the other user's key", other));

  auto flipped = [&](std::size_t at) {
    std::string b = *blob;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  struct Case {
    const char* name;
    std::string blob;
    const ProtectionScope* scope;
  };
  const Case kCases[] = {
      {"another user's key", *blob, &other},
      {"version byte", flipped(0), &mine},
      {"nonce", flipped(5), &mine},
      {"ciphertext", flipped(14), &mine},
      {"tag", flipped(blob->size() - 1), &mine},
      {"cut by one byte", blob->substr(0, blob->size() - 1), &mine},
      {"cut to the header", blob->substr(0, 13), &mine},
      {"empty", "", &mine},
      {"no master key at all", *blob, nullptr},
  };
  const ProtectionScope keyless{home / "nobody-made-this"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = dpapi_unprotect(c.blob, c.scope ? *c.scope : keyless);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CryptUnprotectData: Les données ne sont pas valides. (0x8007000D)");
    EXPECT_EQ(r.error().code, kInvalidDataCode);
  }
  EXPECT_FALSE(fs::exists(keyless.key_folder));  // unprotecting never makes a key
}

TEST(ProtectedBlob, RefusesAKeyFileItCannotTrust) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& key, const fs::path& elsewhere);
    const char* want;  // part of the error text
    bool needs_root = false;
  };
  const Case kCases[] = {
      {"owned by another user",
       [](const fs::path& key, const fs::path&) {
         write_file(key, std::string(32, 'k'));
         ASSERT_EQ(::chown(key.c_str(), kNobody, kNobody), 0);
       },
       "propriétaire uid 65534", true},
      {"16 bytes",
       [](const fs::path& key, const fs::path&) { write_file(key, std::string(16, 'k')); },
       "16 octets au lieu de 32"},
      {"a folder", [](const fs::path& key, const fs::path&) { fs::create_directory(key); },
       "pas un fichier ordinaire"},
      {"a symbolic link to a good key",
       [](const fs::path& key, const fs::path& elsewhere) {
         write_file(elsewhere, std::string(32, 'k'));
         fs::create_symlink(elsewhere, key);
       },
       "(os error 40)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    TempDir home;
    const ProtectionScope scope{home.path()};
    c.plant(home / kMasterKeyFileName, home / "elsewhere");
    for (auto r :
         {dpapi_protect("x", scope), dpapi_unprotect("\x01" + std::string(40, 'b'), scope)}) {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().text, StartsWith("Crypt"));
      EXPECT_THAT(r.error().text, ::testing::HasSubstr(c.want));
    }
    EXPECT_THAT(dpapi_protect("x", scope).error().text, StartsWith("CryptProtectData: "));
  }
}

TEST(ProtectedBlob, MakesAKeyFileOthersCanReadPrivateWithAWarning) {
  TempDir home;
  const ProtectionScope scope{home.path()};
  auto blob = dpapi_protect("x", scope);
  ASSERT_TRUE(blob);
  const fs::path key = home / kMasterKeyFileName;
  fs::permissions(key, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  LogCapture log;
  auto back = dpapi_unprotect(*blob, scope);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, "x");
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(log.records(), std::vector<std::string>{
                               "WARN tessaline_pro::protected_blob: clé maîtresse " + key.string() +
                               " lisible par d'autres (droits 644) : ramenée à 0600"});
}

TEST(ProtectedBlob, AFailingRandomSourceFailsTheProtection) {
  TempDir home;
  FakeRandomSource none(0);
  auto r = dpapi_protect("x", ProtectionScope{home.path(), &none});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, StartsWith("CryptProtectData: source aléatoire : getrandom: "));
  EXPECT_FALSE(fs::exists(home / kMasterKeyFileName));

  FakeRandomSource key_only(1);  // the key is made, the nonce is not
  r = dpapi_protect("x", ProtectionScope{home.path(), &key_only});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, StartsWith("CryptProtectData: source aléatoire : "));
  EXPECT_TRUE(fs::exists(home / kMasterKeyFileName));
}

// Processes that protect for the first time at the same moment end up with one key: each one's
// blob opens with the key file left on disk.
TEST(ProtectedBlob, ProcessesRacingToMakeTheKeyShareOne) {
  TempDir home;
  const ProtectionScope scope{home / "TessalinePro"};
  constexpr int kProcesses = 8;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)::read(go[0], &c, 1);  // returns when the parent closes its end
      auto blob = dpapi_protect("child " + std::to_string(i), scope);
      if (!blob) ::_exit(2);
      write_file(home / ("blob" + std::to_string(i)), *blob);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kProcesses; ++i) {
    auto back = dpapi_unprotect(read_file(home / ("blob" + std::to_string(i))), scope);
    ASSERT_TRUE(back) << i << ": " << back.error().text;
    EXPECT_EQ(*back, "child " + std::to_string(i));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(scope.key_folder), fs::directory_iterator()), 1);
}

}  // namespace
