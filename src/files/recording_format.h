// The encrypted recording file (".tlpv"), all integers little-endian:
//   "TLPV", version byte 1, key-id length n (one byte), the key id (n bytes of UTF-8),
//   then one record per WebM chunk, back to back:
//   L (4 bytes: 12 + chunk length + 16), a 12-byte random nonce, the AES-256-GCM ciphertext of
//   the chunk and its 16-byte tag, sealed with the fixed label kRecordingLabel as associated data.
// The header carries no tag and the records no sequence number: each record opens on its own, so
// a whole record removed or moved goes unnoticed; a torn or altered one ends what can be read.
//
// Thread: any (pure functions over bytes; the writer belongs to its caller).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/aes_gcm.h"
#include "platform/random_source.h"
#include "platform/result.h"
#include "platform/safe_file.h"

namespace files {

inline constexpr std::string_view kRecordingMagic = "TLPV";
inline constexpr unsigned char kRecordingVersion = 1;
// Written by every build and never stored: files open only in builds with the same label.
inline constexpr std::string_view kRecordingLabel = "TLPV1-REC-AAD-v1";
static_assert(kRecordingLabel.size() == 16);
// Length, nonce and tag around each chunk.
inline constexpr std::size_t kRecordOverhead = 4 + kGcmNonceSize + kGcmTagSize;

// The header's length for `key_id`.
std::size_t recording_header_size(std::string_view key_id);

// Writes the header in one write. A key id longer than 255 bytes fails with EINVAL.
Result<void> write_recording_header(BufferedWriter& writer, std::string_view key_id);

// One record for `chunk` under a fresh nonce. Fails when the source gives no nonce, the cipher
// fails, or the chunk is too long for L to fit in 32 bits.
Result<std::string> seal_recording_chunk(const AesKey& key, std::string_view chunk,
                                         RandomSource& random = os_random_source());

struct OpenedRecords {
  std::string plain;  // the chunks of the records that opened, in order
  bool any_opened = false;
  std::size_t records = 0;  // how many opened
  // Bytes were left behind them: a record cut off, malformed or that does not authenticate.
  bool damaged = false;
};
// Opens the records after the header in order and stops at the first one that is cut off,
// malformed or does not authenticate; nothing after it is looked at.
OpenedRecords open_recording_records(const AesKey& key, std::string_view records);

// The records of a whole recording file, with the key found by `lookup` from the header's key
// id; `damaged` when something after the records that opened could not be read. Errors:
// "ce fichier n'est pas chiffré (déjà lisible)", "entête .tlpv invalide",
// "clé introuvable pour cet enregistrement (keyid inconnu)",
// "aucune frame déchiffrable (clé incorrecte ou fichier corrompu)".
using KeyLookup = std::function<std::optional<AesKey>(const std::string& key_id)>;
Result<OpenedRecords> open_recording_file(std::string_view file, const KeyLookup& lookup);

}  // namespace files
