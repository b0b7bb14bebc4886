#include "files/recording_decrypt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace files {
namespace {

TEST(DecryptedRecordingName, TakesTheInputsStemOrRecording) {
  struct Case {
    const char* input;
    const char* want;
  };
  const Case kCases[] = {
      {"/v/session_42_2026-12-13_10-00-00.tlpv", "session_42_2026-12-13_10-00-00.webm"},
      {"/v/a.b.tlpv", "a.b.webm"},
      {"/v/noext", "noext.webm"},
      {"/v/.tlpv", ".tlpv.webm"},
      {"/v/", "recording.webm"},
      {"", "recording.webm"},
      {"/v/..", "recording.webm"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decrypted_recording_name(c.input), c.want);
  }
}

class RecordingDecrypt : public ::testing::Test {
 public:
  RecordingDecrypt() {
    std::array<unsigned char, kAesKeySize> bytes{};
    bytes.fill(9);
    key_ = AesKey(bytes);
    with_.lookup = [this](const std::string& id) -> std::optional<AesKey> {
      if (id == "k1") return key_;
      return std::nullopt;
    };
    with_.temp_folder = [this]() -> Result<fs::path> { return dir_ / "tmp"; };
    with_.write_new = [this](const std::string& folder, std::string_view name,
                             std::string_view bytes) -> Result<std::string> {
      writes_.push_back(folder + "|" + std::string(name));
      const std::string path = folder + "/" + std::string(name);
      write_file(path, std::string(bytes));
      return path;
    };
  }
  std::string recording(std::string_view chunk) {
    std::string file = std::string("TLPV\x01\x02", 6) + "k1";
    if (!chunk.empty()) file += *seal_recording_chunk(key_, chunk);
    return file;
  }

  TempDir dir_;
  AesKey key_;
  DecryptServices with_;
  std::vector<std::string> writes_;
};

TEST_F(RecordingDecrypt, WritesThePlainCopyIntoTheTemporaryVelmoraFolder) {
  const std::string input = recording("webm bytes");
  write_file(dir_ / "rec.tlpv", input);
  auto out = decrypt_recording_file((dir_ / "rec.tlpv").string(), with_);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->path, (dir_ / "tmp" / "Velmora" / "rec.webm").string());
  EXPECT_FALSE(out->damaged);
  EXPECT_EQ(read_file(out->path), "webm bytes");
  EXPECT_EQ(read_file(dir_ / "rec.tlpv"), input);  // the input is never changed
  EXPECT_EQ(writes_, std::vector<std::string>{(dir_ / "tmp" / "Velmora").string() + "|rec.webm"});

  // The header alone gives an empty copy, written all the same.
  write_file(dir_ / "empty.tlpv", recording(""));
  out = decrypt_recording_file((dir_ / "empty.tlpv").string(), with_);
  ASSERT_TRUE(out);
  EXPECT_EQ(fs::file_size(out->path), 0u);
}

// A file that ends inside its second record still gives the first back, and says it is damaged.
TEST_F(RecordingDecrypt, ADamagedFileGivesBackWhatOpenedAndSaysSo) {
  const std::string whole = recording("first") + *seal_recording_chunk(key_, "second");
  write_file(dir_ / "cut.tlpv", whole.substr(0, whole.size() - 3));
  auto out = decrypt_recording_file((dir_ / "cut.tlpv").string(), with_);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->damaged);
  EXPECT_EQ(out->records, 1u);
  EXPECT_EQ(read_file(out->path), "first");
  EXPECT_EQ(damaged_recording_text(*out),
            "enregistrement endommagé : seuls les 1 premiers segments ont pu être déchiffrés, la "
            "suite est illisible (copie partielle : " +
                out->path + ")");
}

TEST_F(RecordingDecrypt, SaysWhichStepFailed) {
  write_file(dir_ / "rec.tlpv", recording("x"));
  write_file(dir_ / "plain.webm", "\x1a\x45\xdf\xa3");
  fs::create_directory(dir_ / "folder.tlpv");
  const std::string missing = (dir_ / "missing.tlpv").string();
  EXPECT_EQ(decrypt_recording_file(missing, with_).error().text,
            "lecture " + missing + ": No such file or directory (os error 2)");
  EXPECT_THAT(decrypt_recording_file((dir_ / "folder.tlpv").string(), with_).error().text,
              ::testing::EndsWith("(os error 21)"));
  EXPECT_EQ(decrypt_recording_file((dir_ / "plain.webm").string(), with_).error().text,
            "ce fichier n'est pas chiffré (déjà lisible)");

  DecryptServices no_temp = with_;
  no_temp.temp_folder = []() -> Result<fs::path> { return fail("aucun dossier temporaire"); };
  EXPECT_EQ(decrypt_recording_file((dir_ / "rec.tlpv").string(), no_temp).error().text,
            "Cannot create temp folder: aucun dossier temporaire");
  write_file(dir_ / "tmp-file", "");
  DecryptServices temp_is_file = with_;
  temp_is_file.temp_folder = [this]() -> Result<fs::path> { return dir_ / "tmp-file"; };
  EXPECT_EQ(decrypt_recording_file((dir_ / "rec.tlpv").string(), temp_is_file).error().text,
            "Cannot create temp folder: Not a directory (os error 20)");

  DecryptServices no_write = with_;
  no_write.write_new = [](const std::string&, std::string_view,
                          std::string_view) -> Result<std::string> {
    return fail("No space left on device (os error 28)", ENOSPC);
  };
  EXPECT_EQ(decrypt_recording_file((dir_ / "rec.tlpv").string(), no_write).error().text,
            "Cannot write decrypted file: No space left on device (os error 28)");
  EXPECT_TRUE(writes_.empty());
}

}  // namespace
}  // namespace files
