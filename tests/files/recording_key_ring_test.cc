#include "files/recording_key_ring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>

#include "platform/base64.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_random_source.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace files {
namespace {

std::string key_text(const AesKey& key) {
  return std::string(reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size());
}

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

class KeyRing : public ::testing::Test {
 public:
  KeyRingContext ring(RandomSource* random = nullptr) {
    return {home_ / "data" / kKeyRingFolderName,
            {home_ / "data" / "TessalinePro", &random_},
            random ? random : &random_,
            &clock_};
  }
  fs::path file() { return home_ / "data" / kKeyRingFolderName / kKeyRingFileName; }
  // Writes a ring file as another program would.
  void plant(const std::string& text) {
    fs::create_directories(file().parent_path());
    write_file(file(), text);
  }
  // The base64 of a blob protecting `bytes` for `scope`.
  std::string entry(const std::string& bytes, const ProtectionScope& scope) {
    return base64_encode(*dpapi_protect(bytes, scope));
  }

  TempDir home_;
  FakeRandomSource random_;
  FakeClock clock_{1'700'000'000'500};
};

TEST_F(KeyRing, TheFirstRingHoldsOneProtectedKeyInExactlyThisForm) {
  auto made = obtain_recording_key(ring());
  ASSERT_TRUE(made) << made.error().text;
  // The fake source counts from 1: the key takes bytes 1..32, the id 33..36.
  EXPECT_EQ(made->id, "21222324");
  std::string want_key;
  for (int b = 1; b <= 32; ++b) want_key += static_cast<char>(b);
  EXPECT_EQ(key_text(made->key), want_key);

  const std::string text = read_file(file());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(
          R"re(\{"current":"21222324","keys":\{"21222324":"([A-Za-z0-9+/=]+)"\},"version":1\})re")))
      << text;
  auto blob = base64_decode_strict(m[1].str());
  ASSERT_TRUE(blob);
  EXPECT_EQ(*dpapi_unprotect(*blob, ring().protection), want_key);

  struct stat st {};
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(file().string() + ".tmp"));

  auto found = lookup_recording_key("21222324", ring());
  ASSERT_TRUE(found);
  EXPECT_EQ(key_text(*found), want_key);
}

// What a ring already on disk leads to.
TEST_F(KeyRing, ObtainUsesAUsableCurrentKeyAndOtherwiseKeepsEveryOldEntry) {
  const ProtectionScope mine = ring().protection;
  TempDir elsewhere;
  const ProtectionScope foreign{elsewhere.path()};
  const std::string key(32, 'K');
  struct Case {
    const char* name;
    std::function<std::string(KeyRing&)> ring_text;
    bool reused;                    // the file stays as it was, the current key is answered
    std::vector<std::string> kept;  // old entries carried into the new ring
    bool set_aside = false;         // the old file moved to .damaged-<seconds>
  };
  const Case kCases[] = {
      {"usable current key",
       [&](KeyRing& t) {
         return R"({"current":"abc","keys":{"abc":")" + t.entry(key, mine) + R"("},"version":1})";
       },
       true,
       {}},
      {"version 2, usable key",
       [&](KeyRing& t) {
         return R"({"version":2,"current":"abc","keys":{"abc":")" + t.entry(key, mine) + R"("}})";
       },
       true,
       {}},
      {"current key protected by another user",
       [&](KeyRing& t) {
         return R"({"current":"abc","keys":{"abc":")" + t.entry(key, foreign) + R"(","zz":"x"}})";
       },
       false,
       {"abc", "zz"}},
      {"current entry of 16 bytes",
       [&](KeyRing& t) {
         return R"({"current":"abc","keys":{"abc":")" + t.entry(std::string(16, 'k'), mine) +
                R"("},"version":1})";
       },
       false,
       {"abc"}},
      {"no current member",
       [&](KeyRing& t) { return R"({"keys":{"abc":")" + t.entry(key, mine) + R"("}})"; },
       false,
       {"abc"}},
      {"current names no entry",
       [](KeyRing&) { return R"({"current":"x","keys":{"y":"Zm9v"}})"; },
       false,
       {"y"}},
      {"entry not base64",
       [](KeyRing&) { return R"({"current":"x","keys":{"x":"%%%"}})"; },
       false,
       {"x"}},
      {"current id longer than a header holds",
       [&](KeyRing& t) {
         const std::string id(256, 'a');
         return R"({"current":")" + id + R"(","keys":{")" + id + R"(":")" + t.entry(key, mine) +
                R"("}})";
       },
       false,
       {std::string(256, 'a')}},
      {"invalid JSON", [](KeyRing&) { return std::string(R"({"current":)"); }, false, {}, true},
      {"JSON but not an object", [](KeyRing&) { return std::string("[1]"); }, false, {}, true},
      {"keys not an object",
       [](KeyRing&) { return std::string(R"({"keys":[]})"); },
       false,
       {},
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ / "data" / kKeyRingFolderName);
    const std::string before = c.ring_text(*this);
    plant(before);
    const ino_t inode = inode_of(file());
    const auto old = load_key_ring(ring());

    auto got = obtain_recording_key(ring());
    ASSERT_TRUE(got) << got.error().text;
    const std::string after = read_file(file());
    if (c.reused) {
      EXPECT_EQ(got->id, "abc");
      EXPECT_EQ(key_text(got->key), key);
      EXPECT_EQ(after, before);
      EXPECT_EQ(inode_of(file()), inode);
      continue;
    }
    const auto now = load_key_ring(ring());
    ASSERT_TRUE(now);
    EXPECT_EQ((*now)["current"], got->id);
    EXPECT_EQ((*now)["version"], 1);
    EXPECT_EQ((*now)["keys"].size(), c.kept.size() + 1);
    for (const auto& id : c.kept) EXPECT_EQ((*now)["keys"][id], (*old)["keys"][id]) << id;
    ASSERT_TRUE(lookup_recording_key(got->id, ring()));
    EXPECT_EQ(key_text(*lookup_recording_key(got->id, ring())), key_text(got->key));
    const fs::path aside = file().string() + ".damaged-1700000000";
    EXPECT_EQ(fs::exists(aside), c.set_aside);
    if (c.set_aside) {
      EXPECT_EQ(read_file(aside), before);
    }
    // A second start finds the new key usable and leaves the file alone.
    auto again = obtain_recording_key(ring());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, got->id);
    EXPECT_EQ(read_file(file()), after);
  }
}

TEST_F(KeyRing, LookupFindsNothingInAnUnusableRing) {
  const std::string good = entry(std::string(32, 'K'), ring().protection);
  struct Case {
    const char* name;
    const char* id;
    std::optional<std::string> text;  // none: no file
  };
  const Case kCases[] = {
      {"no file", "abc", std::nullopt},
      {"unknown id", "abd", R"({"keys":{"abc":")" + good + R"("}})"},
      {"entry not a string", "abc", R"({"keys":{"abc":1}})"},
      {"keys not an object", "abc", R"({"keys":"abc"})"},
      {"not JSON", "abc", "keys"},
      {"base64 without padding", "abc",
       R"({"keys":{"abc":")" + good.substr(0, good.find('=')) + R"("}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ / "data" / kKeyRingFolderName);
    if (c.text) plant(*c.text);
    EXPECT_FALSE(lookup_recording_key(c.id, ring()));
  }
  plant(R"({"keys":{"abc":")" + good + R"("}})");
  EXPECT_TRUE(lookup_recording_key("abc", ring()));
}

TEST_F(KeyRing, AFailingRandomSourceWritesNothing) {
  for (int fills : {0, 1}) {  // the key's fill fails, or the id's
    SCOPED_TRACE(fills);
    FakeRandomSource failing(fills);
    auto got = obtain_recording_key(ring(&failing));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "entropie de l'OS indisponible");
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST(KeyRingDir, FollowsTheDataHomeAndFallsBackToHome) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  env.set("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(key_ring_path(), fs::path("/home/u/.local/share/Tessaline Pro/recording-keys.json"));
  env.set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(key_ring_dir(), fs::path("/data/Tessaline Pro"));
}

}  // namespace
}  // namespace files
