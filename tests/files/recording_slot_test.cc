#include "files/recording_slot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "files/recording_format.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_random_source.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace files {
namespace {

TEST(RecordingFileName, KeepsOrAddsTheWebmEndingAndSwapsItWhenEncrypted) {
  struct Case {
    const char* sanitised;
    const char* plain;
    const char* encrypted;
  };
  const Case kCases[] = {
      {"clip.WEBM", "clip.WEBM", "clip.tlpv"},
      {"notes.mp4", "notes.mp4.webm", "notes.mp4.tlpv"},
      {"session.webm", "session.webm", "session.tlpv"},
      {"_t__1.webm", "_t__1.webm", "_t__1.tlpv"},
      {".webm", ".webm", ".tlpv"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sanitised);
    EXPECT_EQ(recording_file_name(c.sanitised, false), c.plain);
    EXPECT_EQ(recording_file_name(c.sanitised, true), c.encrypted);
  }
}

class RecordingSlotTest : public ::testing::Test {
 public:
  RecordingSlotTest()
      : ring_{home_ / "data" / kKeyRingFolderName,
              {home_ / "data" / "TessalinePro", &random_},
              &random_,
              &clock_},
        slot_(RecordingServices{[this] { return policy_; },
                                [this]() -> Result<RecordingKey> {
                                  if (key_error_) return fail(*key_error_);
                                  return obtain_recording_key(ring_);
                                },
                                [](const fs::path& folder, const std::string& name)
                                    -> Result<std::pair<std::string, UniqueFd>> {
                                  const std::string path = (folder / name).string();
                                  auto fd = create_exclusive(path, 0600);
                                  if (!fd) return std::unexpected(fd.error());
                                  return std::pair(path, std::move(*fd));
                                },
                                &clock_, &random_}) {}

  RecordingRequest request(std::string name = "clip.webm") {
    return {folder(), std::move(name), std::string("  42 "), std::nullopt};
  }
  fs::path folder() const { return home_ / "Videos" / "Velmora"; }
  std::string decrypt(const std::string& path) {
    auto plain = open_recording_file(
        read_file(path), [&](const std::string& id) { return lookup_recording_key(id, ring_); });
    return plain ? plain->plain : "error: " + plain.error().text;
  }

  TempDir home_;
  FakeClock clock_{1'700'000'000'000};
  FakeRandomSource random_;
  KeyRingContext ring_;
  bool policy_ = false;
  std::optional<std::string> key_error_;
  RecordingSlot slot_;
};

TEST_F(RecordingSlotTest, TotalsAndFileSizesOfPlainAndEncryptedRecordings) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    policy_ = encrypted;
    auto path = slot_.start(request());
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, (folder() / (encrypted ? "clip.tlpv" : "clip.webm")).string());
    const std::string chunks[] = {std::string(10, 'a'), std::string(20, 'b'), std::string(30, 'c')};
    std::vector<std::uint64_t> totals;
    for (const auto& chunk : chunks) totals.push_back(*slot_.append(chunk));
    EXPECT_EQ(totals, (std::vector<std::uint64_t>{10, 30, 60}));
    auto done = slot_.finish();
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->path, *path);
    EXPECT_EQ(done->video_bytes, 60u);
    EXPECT_EQ(fs::file_size(*path), encrypted ? 6 + 8 + 3 * 32 + 60 : 60u);
    const std::string all = chunks[0] + chunks[1] + chunks[2];
    EXPECT_EQ(encrypted ? decrypt(*path) : read_file(*path), all);
    EXPECT_EQ(fs::exists(*path + ".metadata.json"), encrypted);
  }
}

TEST_F(RecordingSlotTest, OneRecordingAtATimeAndNothingToAppendToOtherwise) {
  EXPECT_EQ(slot_.append("x").error().text, "No recording in progress");
  EXPECT_EQ(slot_.finish().error().text, "No recording in progress");
  ASSERT_TRUE(slot_.start(request()));
  ASSERT_TRUE(slot_.append("first"));
  EXPECT_EQ(slot_.start(request("other.webm")).error().text, "A recording is already in progress");
  EXPECT_FALSE(fs::exists(folder() / "other.webm"));
  EXPECT_EQ(*slot_.append("+"), 6u);  // the first one goes on
  ASSERT_TRUE(slot_.finish());
  EXPECT_EQ(read_file(folder() / "clip.webm"), "first+");
  EXPECT_EQ(slot_.append("late").error().text, "No recording in progress");
}

TEST_F(RecordingSlotTest, AnEmptyChunkAddsNothingPlainAndOneEmptyRecordEncrypted) {
  ASSERT_TRUE(slot_.start(request("plain.webm")));
  EXPECT_EQ(*slot_.append(""), 0u);
  ASSERT_TRUE(slot_.finish());
  EXPECT_EQ(fs::file_size(folder() / "plain.webm"), 0u);
  policy_ = true;
  ASSERT_TRUE(slot_.start(request("sealed.webm")));
  EXPECT_EQ(*slot_.append(""), 0u);
  ASSERT_TRUE(slot_.finish());
  EXPECT_EQ(fs::file_size(folder() / "sealed.tlpv"), 6 + 8 + 32u);
}

// The format is fixed at the start; the sidecar follows the policy read at the finish.
// One append cut short by the file-size limit (as a full disk would) leaves no torn record behind:
// the file goes back to its last whole record, later appends follow it, and the file decrypts to
// every chunk acknowledged. A folder an older build left 0755 is narrowed to 0700.
TEST_F(RecordingSlotTest, AFailedAppendIsTakenBackOutOfTheFile) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    policy_ = encrypted;
    auto path = slot_.start(request(encrypted ? "e.webm" : "p.webm"));
    ASSERT_TRUE(path) << path.error().text;
    ASSERT_TRUE(slot_.append(std::string(20'000, 'a')));
    // Room for half of the next chunk: the write stops in its middle.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = saved;
    low.rlim_cur = fs::file_size(*path) + 10'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    auto failed = slot_.append(std::string(20'000, 'b'));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().text, ::testing::StartsWith("Failed to write recording chunk: "));
    auto later = slot_.append(std::string(20'000, 'c'));
    ASSERT_TRUE(later) << later.error().text;
    EXPECT_EQ(*later, 40'000u);
    ASSERT_TRUE(slot_.finish());
    const std::string want = std::string(20'000, 'a') + std::string(20'000, 'c');
    EXPECT_EQ(encrypted ? decrypt(*path) : read_file(*path), want);
  }
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
}

TEST_F(RecordingSlotTest, ThePolicyChangedDuringARecording) {
  policy_ = false;
  ASSERT_TRUE(slot_.start(request("a.webm")));
  clock_.advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(slot_.append("12345"));
  policy_ = true;
  ASSERT_TRUE(slot_.finish());
  const fs::path video = folder() / "a.webm";
  EXPECT_EQ(read_file(video), "12345");
  const std::string path_json = nlohmann::json(video.string()).dump();
  EXPECT_EQ(read_file(video.string() + ".metadata.json"),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"kind\": \"tlp-session-recording\",\n"
            "  \"viewer_id\": null,\n"
            "  \"session_id\": \"  42 \",\n"
            "  \"started_at_ms\": 1700000000000,\n"
            "  \"ended_at_ms\": 1700000001500,\n"
            "  \"video_path\": " +
                path_json +
                ",\n"
                "  \"video_bytes\": 5,\n"
                "  \"transcript_path\": null,\n"
                "  \"jit_nonce\": null,\n"
                "  \"encrypted\": false\n"
                "}");

  policy_ = true;
  ASSERT_TRUE(slot_.start(request("b.webm")));
  ASSERT_TRUE(slot_.append("12345"));
  policy_ = false;
  ASSERT_TRUE(slot_.finish());
  EXPECT_EQ(decrypt((folder() / "b.tlpv").string()), "12345");
  EXPECT_FALSE(fs::exists(folder() / "b.tlpv.metadata.json"));
}

TEST_F(RecordingSlotTest, AKeyFailureRecordsInTheClearWithAWarning) {
  policy_ = true;
  key_error_ = "entropie de l'OS indisponible";
  LogCapture log;
  auto path = slot_.start(request());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (folder() / "clip.webm").string());
  EXPECT_EQ(log.records(),
            std::vector<std::string>{"WARN recording: SC.13b: clé de chiffrement indisponible "
                                     "(entropie de l'OS indisponible) — enregistrement EN CLAIR"});
  ASSERT_TRUE(slot_.append("plain"));
  ASSERT_TRUE(slot_.finish());
  EXPECT_EQ(read_file(folder() / "clip.webm"), "plain");
  EXPECT_THAT(read_file(folder() / "clip.webm.metadata.json"),
              ::testing::HasSubstr("\"encrypted\": false"));
}

TEST_F(RecordingSlotTest, CancelDeletesTheFileAndFreesTheSlot) {
  slot_.cancel();  // nothing running: no error
  ASSERT_TRUE(slot_.start(request()));
  ASSERT_TRUE(slot_.append(std::string(9000, 'x')));
  slot_.cancel();
  EXPECT_FALSE(fs::exists(folder() / "clip.webm"));
  EXPECT_EQ(slot_.append("x").error().text, "No recording in progress");
  ASSERT_TRUE(slot_.start(request()));
  slot_.cancel();
}

TEST_F(RecordingSlotTest, AnExistingFileIsKeptAndAFolderThatCannotBeMadeIsSaid) {
  fs::create_directories(folder());
  write_file(folder() / "clip.webm", "older recording");
  auto refused = slot_.start(request());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text, ::testing::StartsWith("Cannot create recording file: "));
  EXPECT_EQ(refused.error().code, EEXIST);
  EXPECT_EQ(read_file(folder() / "clip.webm"), "older recording");

  write_file(home_ / "file", "");
  auto no_folder = slot_.start({home_ / "file" / "Velmora", "clip.webm", {}, {}});
  ASSERT_FALSE(no_folder);
  EXPECT_THAT(no_folder.error().text, ::testing::StartsWith("Cannot create recordings folder: "));
  EXPECT_EQ(no_folder.error().code, ENOTDIR);
}

}  // namespace
}  // namespace files
