#include "files/recording_format.h"

#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/unicode_text.h"

namespace files {
namespace {

constexpr std::size_t kHeaderFixed = 6;
constexpr std::size_t kMaxKeyIdLength = 255;

void put_u32le(unsigned char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t get_u32le(const unsigned char* in) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

}  // namespace

Result<void> write_recording_header(BufferedWriter& writer, std::string_view key_id) {
  if (key_id.size() > kMaxKeyIdLength) return fail(os_error_text(EINVAL), EINVAL);
  std::string header(kRecordingMagic);
  header += static_cast<char>(kRecordingVersion);
  header += static_cast<char>(key_id.size());
  header += key_id;
  return writer.write(header);
}

std::size_t recording_header_size(std::string_view key_id) {
  return kHeaderFixed + key_id.size();
}

Result<std::string> seal_recording_chunk(const AesKey& key, std::string_view chunk,
                                         RandomSource& random) {
  const std::size_t sealed = kGcmNonceSize + chunk.size() + kGcmTagSize;
  if (chunk.size() > std::numeric_limits<std::uint32_t>::max() - kGcmNonceSize - kGcmTagSize) {
    return fail("chunk too long for one record", EFBIG);
  }
  std::string record;
  bool ok = true;
  // Every byte is written below, so the buffer is not zero-filled first.
  record.resize_and_overwrite(4 + sealed, [&](char* raw, std::size_t size) {
    auto* out = reinterpret_cast<unsigned char*>(raw);
    put_u32le(out, static_cast<std::uint32_t>(sealed));
    const std::span<unsigned char, kGcmNonceSize> nonce(out + 4, kGcmNonceSize);
    ok = random.fill(nonce).has_value() &&
         aes256_gcm_seal(
             key, nonce, kRecordingLabel, chunk, out + 4 + kGcmNonceSize,
             std::span<unsigned char, kGcmTagSize>(out + size - kGcmTagSize, kGcmTagSize));
    return size;
  });
  if (!ok) return fail("sealing failed", EIO);
  return record;
}

OpenedRecords open_recording_records(const AesKey& key, std::string_view records) {
  OpenedRecords opened;
  const auto* in = reinterpret_cast<const unsigned char*>(records.data());
  const std::size_t r = records.size();
  std::size_t p = 0;
  while (p + 4 <= r) {
    const std::size_t length = get_u32le(in + p);
    if (length < kGcmNonceSize || length > r - p - 4) break;
    const std::size_t sealed = length - kGcmNonceSize;
    if (sealed < kGcmTagSize) break;
    const std::size_t size = sealed - kGcmTagSize;
    const std::size_t start = opened.plain.size();
    opened.plain.resize(start + size);
    const bool ok = aes256_gcm_open(
        key, std::span<const unsigned char, kGcmNonceSize>(in + p + 4, kGcmNonceSize),
        kRecordingLabel, records.substr(p + 4 + kGcmNonceSize, size),
        std::span<const unsigned char, kGcmTagSize>(in + p + 4 + length - kGcmTagSize, kGcmTagSize),
        reinterpret_cast<unsigned char*>(opened.plain.data() + start));
    if (!ok) {
      opened.plain.resize(start);
      break;
    }
    opened.any_opened = true;
    ++opened.records;
    p += 4 + length;
  }
  opened.damaged = p != r;
  return opened;
}

Result<OpenedRecords> open_recording_file(std::string_view file, const KeyLookup& lookup) {
  if (file.size() < kRecordingMagic.size() || !file.starts_with(kRecordingMagic)) {
    return fail("ce fichier n'est pas chiffré (déjà lisible)");
  }
  if (file.size() < kHeaderFixed || static_cast<unsigned char>(file[4]) != kRecordingVersion) {
    return fail("entête .tlpv invalide");
  }
  const std::size_t id_length = static_cast<unsigned char>(file[5]);
  if (file.size() < kHeaderFixed + id_length) return fail("entête .tlpv invalide");
  const std::string key_id(file.substr(kHeaderFixed, id_length));
  if (!is_valid_utf8(key_id)) return fail("entête .tlpv invalide");

  const std::optional<AesKey> key = lookup(key_id);
  if (!key) return fail("clé introuvable pour cet enregistrement (keyid inconnu)");
  const std::string_view records = file.substr(kHeaderFixed + id_length);
  OpenedRecords opened = open_recording_records(*key, records);
  if (!records.empty() && !opened.any_opened) {
    return fail("aucune frame déchiffrable (clé incorrecte ou fichier corrompu)");
  }
  return opened;
}

}  // namespace files
