// The recording commands as the viewer page calls them: names, identifiers, the base64 check, the
// finish's reply and sidecar, and the decryption of a finished recording.
#include "files/recording.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "files/files_fixture.h"
#include "files/recording_policy.h"
#include "platform/base64.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace files {
namespace {

namespace fs = std::filesystem;
using framework::Json;

// The commands' folders inside the fixture's home; no file manager to show a decrypted copy.
class RecordingCommands : public ::testing::Test {
 public:
  RecordingCommands() {
    const fs::path runtime = f_.root() / "run";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    fs::create_directories(f_.root() / "bin");
    env_.set("XDG_DATA_HOME", (f_.root() / "data").c_str());
    env_.set("XDG_RUNTIME_DIR", runtime.c_str());
    env_.set("PATH", (f_.root() / "bin").c_str());
    env_.set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (f_.root() / "no-bus").string()).c_str());
    env_.set(kRecordingVariable, nullptr);
  }

  void set_policy(bool on) {
    const fs::path marker = f_.machine() / kRecordingMarker;
    on ? write_file(marker, "") : (void)fs::remove(marker);
  }
  fs::path videos() const { return f_.home() / "Videos/Velmora"; }
  fs::path decrypted() const { return f_.root() / "run/TessalinePro/Velmora"; }
  static std::string text(const fs::path& path) { return "ok " + Json(path.string()).dump(); }
  std::string append(std::string_view chunk) {
    return f_.call("append_recording_chunk", {{"chunkB64", base64_encode(chunk)}});
  }

  FilesFixture f_;
  ScopedEnv env_;
};

TEST_F(RecordingCommands, FileNamesPlainAndEncrypted) {
  struct Case {
    std::string_view requested;
    std::string_view plain;
    std::string_view encrypted;
  };
  const Case kCases[] = {
      {"../x/clip.WEBM", "clip.WEBM", "clip.tlpv"},
      {"notes.mp4", "notes.mp4.webm", "notes.mp4.tlpv"},
      {"été 1.webm", "_t__1.webm", "_t__1.tlpv"},
      {"C:\\Users\\a\\rec.webm", "rec.webm", "rec.tlpv"},
      {"...", "session.webm", "session.tlpv"},
      {"", "session.webm", "session.tlpv"},
      {"dir/", "session.webm", "session.tlpv"},
  };
  for (const auto& c : kCases) {
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(c.requested) + (encrypted ? " encrypted" : " plain"));
      set_policy(encrypted);
      const fs::path want = videos() / (encrypted ? c.encrypted : c.plain);
      EXPECT_EQ(f_.call("start_recording", {{"filename", c.requested}}), text(want));
      EXPECT_TRUE(fs::is_regular_file(want));
      EXPECT_EQ(f_.call("cancel_recording", Json::object()), "ok null");
      EXPECT_FALSE(fs::exists(want));
    }
  }
}

// A recording under the policy from the start to the sidecar, with blank identifiers as null.
TEST_F(RecordingCommands, EncryptedRecordingAndItsSidecar) {
  set_policy(true);
  const fs::path video = videos() / "session_42.tlpv";
  struct Ids {
    Json session;
    Json viewer;
    Json shown_session;
    Json shown_viewer;
  };
  const Ids kIds[] = {
      {"   ", nullptr, nullptr, nullptr},
      {"\u00a0\t", "\u3000", nullptr, nullptr},
      {" 42 ", "v-1", " 42 ", "v-1"},
  };
  for (const auto& ids : kIds) {
    SCOPED_TRACE(ids.session.dump());
    EXPECT_EQ(f_.call("start_recording", {{"filename", "session_42.webm"},
                                          {"sessionId", ids.session},
                                          {"viewerId", ids.viewer}}),
              text(video));
    EXPECT_EQ(append(std::string(10, 'a')), "ok 10");
    EXPECT_EQ(append(std::string(20, 'b')), "ok 30");
    EXPECT_EQ(append(std::string(30, 'c')), "ok 60");
    EXPECT_EQ(f_.call("finish_recording", Json::object()),
              "ok " + Json({{"path", video.string()}, {"size_bytes", 60}}).dump());
    EXPECT_EQ(fs::file_size(video), 6 + 8 + 3 * 32 + 60u);
    const auto sidecar = Json::parse(read_file(video.string() + ".metadata.json"));
    EXPECT_EQ(sidecar["session_id"], ids.shown_session);
    EXPECT_EQ(sidecar["viewer_id"], ids.shown_viewer);
    EXPECT_EQ(sidecar["video_path"], video.string());
    EXPECT_EQ(sidecar["video_bytes"], 60);
    EXPECT_EQ(sidecar["encrypted"], true);
    // What a session showed is this user's alone: the file, its sidecar and their folder.
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions(); };
    EXPECT_EQ(mode(video), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(video.string() + ".metadata.json"),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(videos()), fs::perms::owner_all);
    fs::remove(video);
  }
}

TEST_F(RecordingCommands, RefusalsAndTheBase64CheckFirst) {
  struct Step {
    std::string command;
    Json body;
    std::string want;
  };
  const fs::path video = videos() / "clip.webm";
  const Step kSteps[] = {
      {"append_recording_chunk",
       {{"chunkB64", "%%%"}},
       "error Invalid base64 recording chunk: Invalid symbol 37, offset 0."},
      {"append_recording_chunk",
       {{"chunkB64", "QQ"}},
       "error Invalid base64 recording chunk: Invalid padding."},
      {"append_recording_chunk", {{"chunkB64", "QQ=="}}, "error No recording in progress"},
      {"append_recording_chunk", Json::object(),
       "error command append_recording_chunk missing required key chunkB64"},
      {"finish_recording", Json::object(), "error No recording in progress"},
      {"cancel_recording", Json::object(), "ok null"},
      {"start_recording", Json::object(),
       "error command start_recording missing required key filename"},
      {"start_recording", {{"filename", "clip"}}, text(video)},
      {"start_recording", {{"filename", "other.webm"}}, "error A recording is already in progress"},
      {"append_recording_chunk", {{"chunkB64", "QQ=="}}, "ok 1"},
      {"append_recording_chunk",
       {{"chunkB64", "QQ="}},
       "error Invalid base64 recording chunk: Invalid padding."},
      {"append_recording_chunk", {{"chunkB64", ""}}, "ok 1"},
      {"finish_recording", Json::object(),
       "ok " + Json({{"path", video.string()}, {"size_bytes", 1}}).dump()},
      {"append_recording_chunk", {{"chunkB64", "QQ=="}}, "error No recording in progress"},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.command + " " + step.body.dump());
    EXPECT_EQ(f_.call(step.command, step.body), step.want);
  }
  EXPECT_EQ(read_file(video), "A");
  EXPECT_FALSE(fs::exists(videos() / "other.webm"));
  EXPECT_FALSE(fs::exists(video.string() + ".metadata.json"));  // the policy is off
}

// A file already at the name is kept; the recording takes the next free name.
TEST_F(RecordingCommands, AnExistingRecordingIsKept) {
  fs::create_directories(videos());
  write_file(videos() / "clip.webm", "older");
  EXPECT_EQ(f_.call("start_recording", {{"filename", "clip.webm"}}),
            text(videos() / "clip (1).webm"));
  EXPECT_EQ(append("newer"), "ok 5");
  ASSERT_NE(f_.call("finish_recording", Json::object()).find("clip (1).webm"), std::string::npos);
  EXPECT_EQ(read_file(videos() / "clip.webm"), "older");
  EXPECT_EQ(read_file(videos() / "clip (1).webm"), "newer");
}

TEST_F(RecordingCommands, DecryptionGivesTheChunksBackUnderAFreeName) {
  set_policy(true);
  const fs::path video = videos() / "clip.tlpv";
  ASSERT_EQ(f_.call("start_recording", {{"filename", "clip.webm"}}), text(video));
  ASSERT_EQ(append("\x1a\x45\xdf\xa3 first"), "ok 10");
  ASSERT_EQ(append(" second"), "ok 17");
  ASSERT_EQ(f_.call("finish_recording", Json::object()).substr(0, 3), "ok ");
  const auto decrypt = [&](const fs::path& path) {
    return f_.call("decrypt_recording", {{"path", path.string()}});
  };
  EXPECT_EQ(decrypt(video), text(decrypted() / "clip.webm"));
  EXPECT_EQ(decrypt(video), text(decrypted() / "clip (1).webm"));
  for (const char* name : {"clip.webm", "clip (1).webm"}) {
    EXPECT_EQ(read_file(decrypted() / name), "\x1a\x45\xdf\xa3 first second");
  }
  write_file(f_.root() / "plain.webm", "\x1a\x45\xdf\xa3");
  EXPECT_EQ(decrypt(f_.root() / "plain.webm"), "error ce fichier n'est pas chiffré (déjà lisible)");
  const fs::path missing = f_.root() / "absent.tlpv";
  EXPECT_EQ(decrypt(missing),
            "error lecture " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(f_.call("decrypt_recording", Json::object()),
            "error command decrypt_recording missing required key path");
}

}  // namespace
}  // namespace files
