// The recording key ring: the keys that session recordings are encrypted with, each stored only as
// a protected blob of the user. "recording-keys.json" in `key_ring_dir` holds one compact JSON
// object with sorted members:
//   {"current":"<id>","keys":{"<id>":"<base64 of the protected 32-byte key>",...},"version":1}
// A key id is 4 random bytes as 8 lower-case hexadecimal characters.
//
// A new key is made when a recording starts under the policy and the current entry cannot be used;
// the new ring keeps every entry of the earlier one, so older recordings stay readable, and a ring
// file that cannot be read as a ring is moved aside ("recording-keys.json.damaged-<Unix seconds>")
// rather than overwritten.
//
// Thread: `obtain_recording_key` only under the recording lock (one writer per process); the
// readers from any thread. The file is replaced by a rename, so a reader sees a whole ring.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/aes_gcm.h"
#include "platform/clock.h"
#include "platform/protected_blob.h"
#include "platform/random_source.h"
#include "platform/result.h"

namespace files {

inline constexpr const char* kKeyRingFolderName = "Tessaline Pro";
inline constexpr const char* kKeyRingFileName = "recording-keys.json";

// ${XDG_DATA_HOME:-$HOME/.local/share}/Tessaline Pro: beside the per-user data folder, with a
// blank in its name.
std::filesystem::path key_ring_dir();
std::filesystem::path key_ring_path();

// Where the ring lives and what it uses.
struct KeyRingContext {
  std::filesystem::path folder;  // key_ring_dir()
  ProtectionScope protection;    // the user whose blobs hold the keys
  RandomSource* random;          // keys and ids
  Clock* clock;                  // names a damaged ring set aside
};
// The user's ring as the environment places it now, naming a damaged ring by `clock`.
KeyRingContext current_key_ring(Clock& clock);

struct RecordingKey {
  std::string id;
  AesKey key;
};

// The parsed ring file (any JSON value), or nothing when it is missing, unreadable or not JSON.
std::optional<nlohmann::ordered_json> load_key_ring(const KeyRingContext& ring);

// The 32-byte key stored under `id`, or nothing (no ring, no such entry, not base64, not this
// user's blob, not 32 bytes).
std::optional<AesKey> lookup_recording_key(const std::string& id, const KeyRingContext& ring);

// The current key, or a new one written into the ring when the current one cannot be used.
// Errors: "entropie de l'OS indisponible", the protection's own text, "création <dir>: <err>",
// "écriture keyring: <err>", "rename keyring: <err>".
Result<RecordingKey> obtain_recording_key(const KeyRingContext& ring);

}  // namespace files
