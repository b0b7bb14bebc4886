#include "files/recording.h"

#include "command/args.h"
#include "command/reply.h"
#include "files/recording_decrypt.h"
#include "files/recording_key_ring.h"
#include "files/recording_policy.h"
#include "files/saved_files.h"
#include "platform/base64.h"
#include "platform/data_dirs.h"
#include "platform/path_text.h"
#include "platform/utf8.h"

namespace files {

namespace fs = std::filesystem;

RecordingService::RecordingService(Clock& clock)
    : clock_(&clock),
      slot_(std::make_unique<RecordingSlot>(RecordingServices{
          .policy = [] { return is_session_recording_enabled(); },
          .obtain_key = [&clock] { return obtain_recording_key(current_key_ring(clock)); },
          .create_file =
              [](const fs::path& folder, const std::string& name) {
                // What was said and shown in a session is this user's alone.
                return create_new_file(folder.string(), name, 0600);
              },
          .clock = &clock,
          .random = &os_random_source(),
      })) {}

void start_recording(framework::Invocation inv) {
  command::Args args(inv);
  auto* recording = args.state<RecordingService>("recording");
  if (!recording) return;
  auto filename = args.required<std::string>("filename");
  if (!filename) return;
  auto session_id = args.optional<std::string>("sessionId");
  if (!session_id) return;
  auto viewer_id = args.optional<std::string>("viewerId");
  if (!viewer_id) return;
  command::reply(inv, recording->slot().start(RecordingRequest{
                          .folder = recordings_dir(),
                          .name = sanitize_saved_name(*filename, "session.webm"),
                          .session_id = non_blank(*session_id),
                          .viewer_id = non_blank(*viewer_id),
                      }));
}

void append_recording_chunk(framework::Invocation inv) {
  command::Args args(inv);
  auto* recording = args.state<RecordingService>("recording");
  if (!recording) return;
  auto chunk_b64 = args.required<std::string>("chunkB64");
  if (!chunk_b64) return;
  // Decoded before the slot is looked at: a bad chunk is said as such even with nothing running.
  auto chunk = base64_decode_strict(*chunk_b64);
  if (!chunk) {
    return command::reply_error(inv, "Invalid base64 recording chunk: " + chunk.error().text);
  }
  command::reply(inv, recording->slot().append(*chunk));
}

void finish_recording(framework::Invocation inv) {
  command::Args args(inv);
  auto* recording = args.state<RecordingService>("recording");
  if (!recording) return;
  auto done = recording->slot().finish();
  if (!done) return command::reply_error(inv, done.error().text);
  command::reply(inv, SavedFile{std::move(done->path), done->video_bytes});
}

void cancel_recording(framework::Invocation inv) {
  command::Args args(inv);
  auto* recording = args.state<RecordingService>("recording");
  if (!recording) return;
  recording->slot().cancel();
  command::reply_json(inv, nullptr);
}

void decrypt_recording(framework::Invocation inv) {
  command::Args args(inv);
  auto* recording = args.state<RecordingService>("recording");
  if (!recording) return;
  auto path = args.required<std::string>("path");
  if (!path) return;
  auto written = decrypt_recording_file(
      unescape_path_text(*path),
      DecryptServices{
          .lookup = [ring = recording->key_ring()](
                        const std::string& id) { return lookup_recording_key(id, ring); },
          .temp_folder = [] { return private_temp_dir(); },
          .write_new = write_new_file,
      });
  if (!written) return command::reply_error(inv, written.error().text);
  // The copy is there whether or not a file manager can show it.
  (void)reveal_path_in_explorer(written->path);
  // A damaged file is never answered as a success: the error names the partial copy.
  if (written->damaged)
    return command::reply_error(inv, to_valid_utf8(damaged_recording_text(*written)));
  command::reply_json(inv, escape_path_bytes(written->path));
}

}  // namespace files
