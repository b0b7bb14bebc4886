#include "platform/protected_blob.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/aes_gcm.h"
#include "platform/data_dirs.h"
#include "platform/log.h"
#include "platform/safe_file.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "tessaline_pro::protected_blob";
constexpr std::string_view kProtectPrefix = "CryptProtectData: ";
constexpr std::string_view kUnprotectPrefix = "CryptUnprotectData: ";
constexpr unsigned char kBlobVersion = 1;
// Ties a blob to this use and version; never stored.
constexpr std::string_view kBlobLabel = "TessalinePro protected blob v1";
constexpr std::size_t kBlobOverhead = 1 + kGcmNonceSize + kGcmTagSize;

std::unexpected<Error> failure(std::string_view prefix, std::string_view what, int code) {
  return std::unexpected(Error{code, fmt::format("{}{}", prefix, what)});
}

std::unexpected<Error> system_failure(std::string_view prefix, std::string_view context,
                                      int err = errno) {
  return failure(prefix, fmt::format("{}: {}", context, os_error_text(err)), err);
}

std::unexpected<Error> invalid_data(std::string_view prefix) {
  return failure(prefix, "Les données ne sont pas valides. (0x8007000D)", kInvalidDataCode);
}

// The key of an existing key file, or nothing when there is no file. A file that is not a regular
// file owned by this user, or not exactly 32 bytes long, is refused; one that others may read is
// made private first.
Result<std::optional<AesKey>> load_master_key(const fs::path& file, std::string_view prefix) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<AesKey>();
    return system_failure(prefix, fmt::format("lecture de {}", file.string()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return system_failure(prefix, fmt::format("lecture de {}", file.string()));
  }
  if (!S_ISREG(st.st_mode)) {
    return failure(
        prefix, fmt::format("clé maîtresse refusée ({}) : pas un fichier ordinaire", file.string()),
        EINVAL);
  }
  if (st.st_uid != ::geteuid()) {
    return failure(
        prefix,
        fmt::format("clé maîtresse refusée ({}) : propriétaire uid {}", file.string(), st.st_uid),
        EPERM);
  }
  if (st.st_size != static_cast<off_t>(kAesKeySize)) {
    return failure(prefix,
                   fmt::format("clé maîtresse refusée ({}) : {} octets au lieu de {}",
                               file.string(), st.st_size, kAesKeySize),
                   EINVAL);
  }
  if ((st.st_mode & 077) != 0) {
    hostlog::warn(kLog, "clé maîtresse {} lisible par d'autres (droits {:o}) : ramenée à 0600",
                  file.string(), st.st_mode & 0777);
    if (::fchmod(fd.get(), 0600) != 0) {
      return system_failure(prefix, fmt::format("droits de {}", file.string()));
    }
  }
  AesKey key;
  std::size_t got = 0;
  while (got < kAesKeySize) {
    const ssize_t n =
        ::pread(fd.get(), key.bytes().data() + got, kAesKeySize - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure(prefix, fmt::format("lecture de {}", file.string()));
    if (n == 0) {
      return failure(prefix,
                     fmt::format("clé maîtresse refusée ({}) : fichier tronqué", file.string()),
                     EINVAL);
    }
    got += static_cast<std::size_t>(n);
  }
  return std::optional<AesKey>(key);
}

Result<void> write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno), errno);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Makes the master key: written whole and synced under a temporary name, then linked into place
// without replacing, so no reader ever sees a partial key. A process that loses the race to
// another one takes the winner's key.
Result<AesKey> create_master_key(const fs::path& folder, const fs::path& file, RandomSource& random,
                                 std::string_view prefix) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return system_failure(prefix, fmt::format("création de {}", folder.string()));
  }
  AesKey key;
  if (auto r = random.fill(key.bytes()); !r) {
    return failure(prefix, fmt::format("source aléatoire : {}", r.error().text), r.error().code);
  }
  std::string temp = (folder / fmt::format(".{}.XXXXXX", kMasterKeyFileName)).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (!fd) return system_failure(prefix, fmt::format("création dans {}", folder.string()));
  auto written = write_all(fd.get(), key.bytes().data(), key.bytes().size());
  if (written && ::fsync(fd.get()) != 0) written = fail(os_error_text(errno), errno);
  fd.reset();
  if (!written) {
    ::unlink(temp.c_str());
    return failure(prefix, fmt::format("écriture de {}: {}", temp, written.error().text),
                   written.error().code);
  }
  auto placed = rename_no_replace(temp, file.string());
  if (!placed) {
    ::unlink(temp.c_str());
    if (placed.error().code != EEXIST) {
      return failure(prefix,
                     fmt::format("mise en place de {}: {}", file.string(), placed.error().text),
                     placed.error().code);
    }
    auto winner = load_master_key(file, prefix);
    if (!winner) return std::unexpected(winner.error());
    if (!*winner) return failure(prefix, fmt::format("{} a disparu", file.string()), ENOENT);
    return **winner;
  }
  if (auto synced = fsync_dir(folder.string()); !synced) {
    return failure(prefix,
                   fmt::format("synchronisation de {}: {}", folder.string(), synced.error().text),
                   synced.error().code);
  }
  return key;
}

}  // namespace

ProtectionScope current_user_protection() {
  return ProtectionScope{get_user_data_dir(), &os_random_source()};
}

Result<std::string> dpapi_protect(std::string_view data, const ProtectionScope& scope) {
  RandomSource& random = scope.random != nullptr ? *scope.random : os_random_source();
  const fs::path file = scope.key_folder / kMasterKeyFileName;
  auto loaded = load_master_key(file, kProtectPrefix);
  if (!loaded) return std::unexpected(loaded.error());
  std::optional<AesKey> key = std::move(*loaded);
  if (!key) {
    auto created = create_master_key(scope.key_folder, file, random, kProtectPrefix);
    if (!created) return std::unexpected(created.error());
    key = *created;
  }

  std::string blob(kBlobOverhead + data.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  out[0] = kBlobVersion;
  const std::span<unsigned char, kGcmNonceSize> nonce(out + 1, kGcmNonceSize);
  if (auto r = random.fill(nonce); !r) {
    return failure(kProtectPrefix, fmt::format("source aléatoire : {}", r.error().text),
                   r.error().code);
  }
  const std::span<unsigned char, kGcmTagSize> tag(out + 1 + kGcmNonceSize + data.size(),
                                                  kGcmTagSize);
  if (!aes256_gcm_seal(*key, nonce, kBlobLabel, data, out + 1 + kGcmNonceSize, tag)) {
    return failure(kProtectPrefix, "échec du chiffrement AES-256-GCM", EIO);
  }
  return blob;
}

Result<std::string> dpapi_unprotect(std::string_view blob, const ProtectionScope& scope) {
  if (blob.size() < kBlobOverhead || static_cast<unsigned char>(blob[0]) != kBlobVersion) {
    return invalid_data(kUnprotectPrefix);
  }
  auto loaded = load_master_key(scope.key_folder / kMasterKeyFileName, kUnprotectPrefix);
  if (!loaded) return std::unexpected(loaded.error());
  // Without a master key no blob can be this user's.
  if (!*loaded) return invalid_data(kUnprotectPrefix);

  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const std::size_t size = blob.size() - kBlobOverhead;
  std::string plain(size, '\0');
  const bool opened = aes256_gcm_open(
      **loaded, std::span<const unsigned char, kGcmNonceSize>(in + 1, kGcmNonceSize), kBlobLabel,
      blob.substr(1 + kGcmNonceSize, size),
      std::span<const unsigned char, kGcmTagSize>(in + 1 + kGcmNonceSize + size, kGcmTagSize),
      reinterpret_cast<unsigned char*>(plain.data()));
  if (!opened) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return invalid_data(kUnprotectPrefix);
  }
  return plain;
}
