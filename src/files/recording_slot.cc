#include "files/recording_slot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "files/recording_format.h"
#include "platform/log.h"
#include "platform/machine_files.h"
#include "platform/path_text.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace files {
namespace {

constexpr std::string_view kRecordingLog = "recording";
constexpr std::string_view kWebm = ".webm";

// The system error texts of the writers and creators follow the command's fixed words.
std::unexpected<Error> failed(std::string_view context, const Error& error) {
  return fail(fmt::format("{}{}", context, error.text), error.code);
}

// Written like the other files the user keeps: created or emptied, links not followed.
void write_sidecar(const std::string& path, const std::string& text) {
  auto fd = open_machine_file_for_writing(path, false, 0600);
  if (!fd) return;
  BufferedWriter writer(std::move(*fd));
  if (writer.write(text)) (void)writer.flush();
}

// The recordings folder with its parents; the folder itself 0700 (one an older build made 0755
// is narrowed when it is ours).
Result<void> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()), ec.value());
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return fail(os_error_text(errno), errno);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(os_error_text(errno), errno);
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR), ENOTDIR);
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::chmod(folder.c_str(), 0700);
  return {};
}

}  // namespace

std::string recording_file_name(std::string_view sanitised, bool encrypted) {
  std::string name(sanitised);
  if (!ascii_lower(name).ends_with(kWebm)) name += kWebm;
  if (encrypted) name = name.substr(0, name.size() - kWebm.size()) + ".tlpv";
  return name;
}

std::string recording_metadata_text(const RecordingMetadata& m) {
  using Json = nlohmann::ordered_json;
  auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? Json(to_valid_utf8(*v)) : Json(nullptr);
  };
  Json j = Json::object();
  j["schema_version"] = 1;
  j["kind"] = "tlp-session-recording";
  j["viewer_id"] = text_or_null(m.viewer_id);
  j["session_id"] = text_or_null(m.session_id);
  j["started_at_ms"] = m.started_at_ms;
  j["ended_at_ms"] = m.ended_at_ms;
  j["video_path"] = to_valid_utf8(m.video_path);
  j["video_bytes"] = m.video_bytes;
  j["transcript_path"] = nullptr;
  j["jit_nonce"] = nullptr;
  j["encrypted"] = m.encrypted;
  return j.dump(2);
}

Result<std::string> RecordingSlot::start(const RecordingRequest& request) {
  std::lock_guard lock(mu_);
  if (running_) return fail("A recording is already in progress");
  if (auto made = make_private_folder(request.folder); !made) {
    return fail("Cannot create recordings folder: " + made.error().text, made.error().code);
  }

  std::optional<RecordingKey> key;
  if (services_.policy()) {
    auto obtained = services_.obtain_key();
    if (obtained) {
      key = std::move(*obtained);
    } else {
      hostlog::warn(kRecordingLog,
                    "SC.13b: clé de chiffrement indisponible ({}) — enregistrement EN CLAIR",
                    obtained.error().text);
    }
  }
  const bool encrypted = key.has_value();
  auto created =
      services_.create_file(request.folder, recording_file_name(request.name, encrypted));
  if (!created) return failed("Cannot create recording file: ", created.error());
  auto& [path, fd] = *created;

  Running running{
      BufferedWriter(std::move(fd)), path,      request.session_id,       request.viewer_id, 0,
      services_.clock->now_ms(),     encrypted, key ? key->key : AesKey()};
  if (encrypted) {
    auto r = write_recording_header(running.writer, key->id);
    if (r) r = running.writer.flush();
    if (!r) return failed("Cannot write recording header: ", r.error());
    running.file_bytes = recording_header_size(key->id);
  }
  running_.emplace(std::move(running));
  return escape_path_bytes(path);
}

Result<std::uint64_t> RecordingSlot::append(std::string_view chunk) {
  std::lock_guard lock(mu_);
  if (!running_) return fail("No recording in progress");
  Result<void> written;
  std::size_t unit = chunk.size();
  if (running_->encrypted) {
    auto record = seal_recording_chunk(running_->key, chunk, *services_.random);
    if (!record) return fail("Failed to encrypt recording chunk");
    unit = record->size();
    written = running_->writer.write(*record);
  } else {
    written = running_->writer.write(chunk);
  }
  // Each chunk reaches the file before it is acknowledged, so a failed write (a full disk) is
  // seen at its own chunk and the file is cut back to the last whole one: the chunks appended
  // after it do not sit behind a torn record that would end the decryption there.
  if (written) written = running_->writer.flush();
  if (!written) {
    if (auto rewound = running_->writer.rewind_to(running_->file_bytes); !rewound) {
      hostlog::error(kRecordingLog,
                     "enregistrement arrêté : coupure impossible après un échec ({})",
                     rewound.error().text);
      Running done = std::move(*running_);
      running_.reset();
      return failed("Recording stopped, its file could not be repaired: ", rewound.error());
    }
    return failed("Failed to write recording chunk: ", written.error());
  }
  running_->file_bytes += unit;
  running_->video_bytes += chunk.size();
  return running_->video_bytes;
}

Result<FinishedRecording> RecordingSlot::finish() {
  std::lock_guard lock(mu_);
  if (!running_) return fail("No recording in progress");
  Running done = std::move(*running_);
  running_.reset();
  // Flushed and on disk before the answer: the page then shows the file as saved.
  auto synced = done.writer.sync();
  { BufferedWriter closing = std::move(done.writer); }
  if (!synced) return failed("Failed to flush recording: ", synced.error());
  const std::uint64_t ended = services_.clock->now_ms();
  if (services_.policy()) {
    write_sidecar(done.path + ".metadata.json",
                  recording_metadata_text({done.viewer_id, done.session_id, done.started_at_ms,
                                           ended, done.path, done.video_bytes, done.encrypted}));
  }
  return FinishedRecording{escape_path_bytes(done.path), done.video_bytes};
}

void RecordingSlot::cancel() {
  std::lock_guard lock(mu_);
  if (!running_) return;
  Running done = std::move(*running_);
  running_.reset();
  (void)done.writer.flush();
  { BufferedWriter closing = std::move(done.writer); }
  ::unlink(done.path.c_str());
}

}  // namespace files
