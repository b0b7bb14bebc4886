#include "files/recording_key_ring.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/base64.h"
#include "platform/data_dirs.h"
#include "platform/log.h"
#include "platform/machine_files.h"
#include "platform/safe_file.h"
#include "platform/strict_json.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace files {
namespace {

constexpr std::string_view kLog = "tessaline_pro::recording_crypto";
constexpr std::size_t kMaxRingBytes = std::size_t{4} << 20;
constexpr std::size_t kKeyIdBytes = 4;
// The recording header stores the id's length in one byte.
constexpr std::size_t kMaxKeyIdLength = 255;
constexpr int kKeyIdDraws = 16;
constexpr const char* kEntropyError = "entropie de l'OS indisponible";

enum class FileState { Missing, Unreadable, Read };
struct RingFile {
  FileState state = FileState::Missing;
  std::string bytes;
};

RingFile read_ring_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return {};
  auto bytes = read_machine_file(path, FileOwner::RootOrUser, kMaxRingBytes);
  if (!bytes) return {FileState::Unreadable, {}};
  return {FileState::Read, std::move(*bytes)};
}

std::optional<Json> parse_ring(const RingFile& file) {
  if (file.state != FileState::Read) return std::nullopt;
  auto parsed = parse_json_strict(file.bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<AesKey> key_in_ring(const Json& ring, const std::string& id,
                                  const ProtectionScope& protection) {
  if (!ring.is_object()) return std::nullopt;
  const auto keys = ring.find("keys");
  if (keys == ring.end() || !keys->is_object()) return std::nullopt;
  const auto entry = keys->find(id);
  if (entry == keys->end() || !entry->is_string()) return std::nullopt;
  auto blob = base64_decode_strict(entry->get_ref<const std::string&>());
  if (!blob) return std::nullopt;
  auto plain = dpapi_unprotect(*blob, protection);
  if (!plain) return std::nullopt;
  std::optional<AesKey> key;
  if (plain->size() == kAesKeySize) {
    key.emplace(std::span<const unsigned char, kAesKeySize>(
        reinterpret_cast<const unsigned char*>(plain->data()), kAesKeySize));
  }
  OPENSSL_cleanse(plain->data(), plain->size());
  return key;
}

std::string hex_id(std::span<const unsigned char> bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno), errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Moves a ring file that cannot be read as a ring out of the way, so that the keys it may still
// hold are not destroyed by the new ring.
Result<void> set_aside(const fs::path& path, Clock& clock) {
  const std::string base = fmt::format("{}.damaged-{}", path.string(), clock.now_ms() / 1000);
  for (int n = 1;; ++n) {
    const std::string aside = n == 1 ? base : fmt::format("{}-{}", base, n);
    auto moved = rename_no_replace(path.string(), aside);
    if (moved) {
      hostlog::warn(kLog, "trousseau de clés illisible mis de côté : {}", aside);
      return {};
    }
    if (moved.error().code != EEXIST || n == 100) {
      return fail(fmt::format("rename keyring: {}", moved.error().text), moved.error().code);
    }
  }
}

Result<void> write_ring(const fs::path& folder, const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".tmp";
  auto fd = open_machine_file_for_writing(temp, false, 0600);
  if (!fd) return fail(fmt::format("écriture keyring: {}", fd.error().text), fd.error().code);
  if (::fchmod(fd->get(), 0600) != 0) {
    return std::unexpected(system_error("écriture keyring"));
  }
  if (auto w = write_all(fd->get(), text); !w) {
    return fail(fmt::format("écriture keyring: {}", w.error().text), w.error().code);
  }
  if (::fsync(fd->get()) != 0) return std::unexpected(system_error("écriture keyring"));
  fd->reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return std::unexpected(system_error("rename keyring"));
  }
  if (auto synced = fsync_dir(folder.string()); !synced) {
    hostlog::warn(kLog, "synchronisation de {} : {}", folder.string(), synced.error().text);
  }
  return {};
}

}  // namespace

fs::path key_ring_dir() {
  return get_user_data_dir().parent_path() / kKeyRingFolderName;
}

fs::path key_ring_path() {
  return key_ring_dir() / kKeyRingFileName;
}

KeyRingContext current_key_ring(Clock& clock) {
  return KeyRingContext{key_ring_dir(), current_user_protection(), &os_random_source(), &clock};
}

std::optional<Json> load_key_ring(const KeyRingContext& ring) {
  return parse_ring(read_ring_file(ring.folder / kKeyRingFileName));
}

std::optional<AesKey> lookup_recording_key(const std::string& id, const KeyRingContext& ring) {
  const auto parsed = load_key_ring(ring);
  if (!parsed) return std::nullopt;
  return key_in_ring(*parsed, id, ring.protection);
}

Result<RecordingKey> obtain_recording_key(const KeyRingContext& ring) {
  const fs::path path = ring.folder / kKeyRingFileName;
  const RingFile file = read_ring_file(path);
  const std::optional<Json> parsed = parse_ring(file);
  if (parsed && parsed->is_object()) {
    const auto current = parsed->find("current");
    if (current != parsed->end() && current->is_string() &&
        current->get_ref<const std::string&>().size() <= kMaxKeyIdLength) {
      const std::string id = current->get<std::string>();
      if (auto key = key_in_ring(*parsed, id, ring.protection)) return RecordingKey{id, *key};
    }
  }

  // Every entry of the earlier ring goes into the new one, sorted by id.
  std::map<std::string, Json> entries;
  bool damaged = file.state == FileState::Unreadable || (file.state == FileState::Read && !parsed);
  if (parsed) {
    const auto keys = parsed->is_object() ? parsed->find("keys") : parsed->end();
    if (!parsed->is_object() || (keys != parsed->end() && !keys->is_object())) {
      damaged = true;
    } else if (keys != parsed->end()) {
      for (const auto& [id, value] : keys->items()) entries.emplace(id, value);
    }
  }

  RecordingKey made;
  if (!ring.random->fill(made.key.bytes())) return fail(kEntropyError);
  for (int draw = 0; made.id.empty() || entries.contains(made.id); ++draw) {
    if (draw == kKeyIdDraws) return fail(kEntropyError);
    std::array<unsigned char, kKeyIdBytes> id_bytes{};
    if (!ring.random->fill(id_bytes)) return fail(kEntropyError);
    made.id = hex_id(id_bytes);
  }
  const auto& key_bytes = made.key.bytes();
  auto blob = dpapi_protect(
      std::string_view(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size()),
      ring.protection);
  if (!blob) return std::unexpected(blob.error());
  entries[made.id] = base64_encode(*blob);

  Json keys = Json::object();
  for (auto& [id, value] : entries) keys[id] = std::move(value);
  Json text = Json::object();
  text["current"] = made.id;
  text["keys"] = std::move(keys);
  text["version"] = 1;

  std::error_code ec;
  fs::create_directories(ring.folder.parent_path(), ec);
  if (::mkdir(ring.folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(system_error(fmt::format("création {}", ring.folder.string())));
  }
  if (damaged) {
    if (auto r = set_aside(path, *ring.clock); !r) return std::unexpected(r.error());
  }
  const std::string compact = text.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto r = write_ring(ring.folder, path, compact); !r) return std::unexpected(r.error());
  return made;
}

}  // namespace files
