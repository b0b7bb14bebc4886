// The one running session recording of the process and what happens to it: the file opened under
// the recording policy (encrypted ".tlpv" with a key of the ring, or the plain WebM stream), chunks
// appended (sealed one record each when encrypted), the finish (flushed and synced before the
// answer; the metadata sidecar written when the policy is on at that moment) and the cancel (the
// file deleted). The encrypted flag and the key are fixed at the start.
//
// The command layer gives the start a recordings folder, a sanitised name and the identifiers
// already passed through the blank rule, and a creator that makes the file at a free name.
//
// Thread: any; every call holds the slot's mutex for its whole run, file writes included, so
// appends, the finish and a cancel never interleave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "files/recording_key_ring.h"
#include "platform/clock.h"
#include "platform/random_source.h"
#include "platform/result.h"
#include "platform/safe_file.h"

namespace files {

// step 5 of the start: ".webm" appended unless the name ends so (ASCII case ignored); for an
// encrypted recording that ending replaced by ".tlpv".
std::string recording_file_name(std::string_view sanitised, bool encrypted);

// The sidecar's content: an object of the fixed members indented by two blanks, no final newline.
struct RecordingMetadata {
  std::optional<std::string> viewer_id;
  std::optional<std::string> session_id;
  std::uint64_t started_at_ms = 0;
  std::uint64_t ended_at_ms = 0;
  std::string video_path;
  std::uint64_t video_bytes = 0;
  bool encrypted = false;
};
std::string recording_metadata_text(const RecordingMetadata& m);

struct RecordingRequest {
  std::filesystem::path folder;  // the recordings folder, created with its parents
  std::string name;              // the sanitised requested name
  std::optional<std::string> session_id;
  std::optional<std::string> viewer_id;
};

struct FinishedRecording {
  std::string path;
  std::uint64_t video_bytes = 0;
};

// What the slot uses from outside.
struct RecordingServices {
  std::function<bool()> policy;                      // the recording policy, read afresh
  std::function<Result<RecordingKey>()> obtain_key;  // the key ring
  // Creates a new file for `name` in `folder` at a free name, never replacing nor following a
  // link; answers its path and descriptor, or the system error.
  std::function<Result<std::pair<std::string, UniqueFd>>(const std::filesystem::path& folder,
                                                         const std::string& name)>
      create_file;
  Clock* clock;
  RandomSource* random;  // record nonces
};

class RecordingSlot {
 public:
  explicit RecordingSlot(RecordingServices services) : services_(std::move(services)) {}

  // The path of the opened file.
  Result<std::string> start(const RecordingRequest& request);
  // The new total of video bytes received.
  Result<std::uint64_t> append(std::string_view chunk);
  Result<FinishedRecording> finish();
  // Ends a running recording and deletes its file; nothing running is no error.
  void cancel();

 private:
  struct Running {
    BufferedWriter writer;
    std::string path;
    std::optional<std::string> session_id;
    std::optional<std::string> viewer_id;
    std::uint64_t video_bytes = 0;
    std::uint64_t started_at_ms = 0;
    bool encrypted = false;
    AesKey key;
    std::uint64_t file_bytes = 0;  // the header and the whole records (or chunks) on disk
  };

  RecordingServices services_;
  std::mutex mu_;
  std::optional<Running> running_;
};

}  // namespace files
