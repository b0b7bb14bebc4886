#include "files/recording_format.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_random_source.h"
#include "support/temp_dir.h"

namespace files {
namespace {

AesKey test_key(unsigned char fill) {
  std::array<unsigned char, kAesKeySize> bytes{};
  bytes.fill(fill);
  return AesKey(bytes);
}

std::string header(std::string_view id, char version = 1) {
  return std::string("TLPV") + version + static_cast<char>(id.size()) + std::string(id);
}

std::string seal(const AesKey& key, std::string_view chunk) {
  auto record = seal_recording_chunk(key, chunk);
  EXPECT_TRUE(record);
  return *record;
}

TEST(RecordingFormat, TheHeaderIsWrittenInOneWriteAndLongIdsAreRefused) {
  TempDir dir;
  {
    BufferedWriter writer(*create_exclusive((dir / "a.tlpv").string()));
    ASSERT_TRUE(write_recording_header(writer, "0a1b2c3d"));
    ASSERT_TRUE(write_recording_header(writer, ""));
    auto too_long = write_recording_header(writer, std::string(256, 'i'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().code, EINVAL);
    ASSERT_TRUE(writer.flush());
  }
  EXPECT_EQ(read_file(dir / "a.tlpv"), header("0a1b2c3d") + header(""));
}

TEST(RecordingFormat, ARecordIsTheChunkPlus32BytesAndNeverRepeatsItsNonce) {
  const AesKey key = test_key(7);
  FakeRandomSource random;
  auto a = seal_recording_chunk(key, "0123456789", random);
  auto b = seal_recording_chunk(key, "0123456789", random);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 42u);
  EXPECT_EQ(a->substr(0, 4), std::string("\x26\0\0\0", 4));  // L = 12 + 10 + 16
  EXPECT_EQ(a->substr(4, 12), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c");
  EXPECT_NE(a->substr(4, 12), b->substr(4, 12));
  EXPECT_EQ(open_recording_records(key, *a + *b).plain, "01234567890123456789");

  FakeRandomSource none(0);
  EXPECT_FALSE(seal_recording_chunk(key, "x", none));
}

TEST(RecordingFormat, OpeningStopsAtTheFirstRecordThatDoesNotOpen) {
  const AesKey key = test_key(1);
  const std::string r1 = seal(key, "first chunk");
  const std::string r2 = seal(key, "second");
  const std::string r3 = seal(key, "third");
  auto flip = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x10);
    return s;
  };
  // A record of L = 27 has a sealed part shorter than a tag; L = 28 holds an empty chunk.
  const std::string l27 = std::string("\x1b\0\0\0", 4) + std::string(27, 'z');
  const std::string l28 = seal(key, "");
  struct Case {
    const char* name;
    std::string records;
    std::string want;
    bool any;
    bool damaged;
  };
  const Case kCases[] = {
      {"nothing", "", "", false, false},
      {"three records", r1 + r2 + r3, "first chunksecondthird", true, false},
      {"three stray bytes after the last", r1 + r2 + "abc", "first chunksecond", true, true},
      {"one bit of record 2's ciphertext", r1 + flip(r2, 17) + r3, "first chunk", true, true},
      {"record 1's tag", flip(r1, r1.size() - 1) + r2, "", false, true},
      {"record 2 cut off at the end", r1 + r2.substr(0, r2.size() - 1), "first chunk", true, true},
      {"L of 27", r1 + l27 + r2, "first chunk", true, true},
      {"L of 28: an empty chunk", l28 + r2, "second", true, false},
      {"L below 12", std::string("\x0b\0\0\0", 4) + std::string(11, 'z'), "", false, true},
      {"L beyond the end", std::string("\xff\xff\xff\xff", 4) + r1, "", false, true},
      {"another key's record", seal(test_key(2), "x") + r1, "", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const OpenedRecords got = open_recording_records(key, c.records);
    EXPECT_EQ(got.plain, c.want);
    EXPECT_EQ(got.any_opened, c.any);
    EXPECT_EQ(got.damaged, c.damaged);
  }
}

TEST(RecordingFormat, AWholeFileOpensOrSaysWhyNot) {
  const AesKey key = test_key(3);
  const std::string r1 = seal(key, "webm-1");
  const std::string r2 = seal(key, "webm-2");
  const KeyLookup lookup = [&](const std::string& id) -> std::optional<AesKey> {
    if (id == "0a1b2c3d") return key;
    return std::nullopt;
  };
  std::string bad_tag = header("0a1b2c3d") + r1;
  bad_tag[bad_tag.size() - 1] ^= 1;
  struct Case {
    const char* name;
    std::string file;
    std::string want;  // the plaintext, or "error: <text>"
  };
  const Case kCases[] = {
      {"two records", header("0a1b2c3d") + r1 + r2, "webm-1webm-2"},
      {"record 2 cut off", header("0a1b2c3d") + r1 + r2.substr(0, 20), "damaged: webm-1"},
      {"record 2 altered", header("0a1b2c3d") + r1 + r2.substr(0, 30) + "!" + r2.substr(31) + r1,
       "damaged: webm-1"},
      {"the header only", header("0a1b2c3d"), ""},
      {"a plain webm", "\x1a\x45\xdf\xa3 webm",
       "error: ce fichier n'est pas chiffré (déjà lisible)"},
      {"three bytes", "TLP", "error: ce fichier n'est pas chiffré (déjà lisible)"},
      {"magic only", "TLPV", "error: entête .tlpv invalide"},
      {"version 2", header("0a1b2c3d", 2) + r1, "error: entête .tlpv invalide"},
      {"key id cut off", header("0a1b2c3d").substr(0, 10), "error: entête .tlpv invalide"},
      {"key id not UTF-8", header("\xff\xfe"), "error: entête .tlpv invalide"},
      {"unknown key id", header("ffffffff") + r1,
       "error: clé introuvable pour cet enregistrement (keyid inconnu)"},
      {"record 1's tag changed", bad_tag,
       "error: aucune frame déchiffrable (clé incorrecte ou fichier corrompu)"},
      {"one stray byte only", header("0a1b2c3d") + "x",
       "error: aucune frame déchiffrable (clé incorrecte ou fichier corrompu)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = open_recording_file(c.file, lookup);
    const std::string shown =
        !got ? "error: " + got.error().text : (got->damaged ? "damaged: " : "") + got->plain;
    EXPECT_EQ(shown, c.want);
  }
}

}  // namespace
}  // namespace files
