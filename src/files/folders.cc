#include "files/folders.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "command/args.h"
#include "command/reply.h"
#include "files/mount_table.h"
#include "files/transfer_log.h"
#include "files/transfer_names.h"
#include "platform/data_dirs.h"
#include "platform/path_text.h"
#include "platform/safe_file.h"
#include "platform/unicode_text.h"
#include "platform/unique_fd.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"

namespace files {
namespace {

constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_reserved_device_name(std::string_view stem) {
  const std::string upper = ascii_upper(stem);
  for (auto reserved : kReservedNames) {
    if (upper == reserved) return true;
  }
  return false;
}

std::size_t utf16_units(std::u32string_view text) {
  std::size_t n = 0;
  for (char32_t c : text) n += c > 0xFFFF ? 2 : 1;
  return n;
}

void log_mkdir_failure(std::string_view code, std::string_view name, bool host_side) {
  append_transfer_log(fmt::format("mkdir-echec code={} nom={} host={}", code, name, host_side));
}

}  // namespace

std::optional<std::string> folder_name_refusal(std::string_view name) {
  const std::u32string chars = decode_utf8_lossy(name);
  if (trim_unicode_whitespace(chars).empty()) return "nom vide";
  if (utf16_units(chars) > 255) return "plus de 255 caractères";
  for (char32_t c : chars) {
    if (std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos) {
      return fmt::format("le caractère « {} » est interdit", static_cast<char>(c));
    }
  }
  for (char32_t c : chars) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return "caractère de contrôle interdit";
  }
  if (chars.back() == U' ' || chars.back() == U'.') {
    return "un nom ne peut pas finir par un point ou une espace";
  }
  std::u32string_view stem = chars;
  stem = stem.substr(0, stem.find(U'.'));
  while (!stem.empty() && is_unicode_whitespace(stem.back())) stem.remove_suffix(1);
  const std::string stem_text = encode_utf8(stem);
  if (is_reserved_device_name(stem_text)) {
    return fmt::format("« {} » est un nom réservé par Windows", stem_text);
  }
  return std::nullopt;
}

Result<std::string> create_directory(std::string_view parent, std::string_view name,
                                     const command::JitGrantTable& grant, bool host_side,
                                     const NetworkProbe& is_network) {
  if (auto refusal = transfer_gate_refusal(grant, host_side)) return fail("[denied] " + *refusal);
  std::string reason;
  std::string canonical;
  if (auto valid = validate_destination_dir(parent); !valid) {
    reason = valid.error().text;
  } else if (auto resolved = resolve_local_path(parent, is_network); !resolved) {
    reason = resolved.error().text;
  } else {
    struct stat st {};
    canonical = *resolved;
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      reason = fmt::format("« {} » n'est pas un dossier", parent);
    }
  }
  if (!reason.empty()) {
    append_transfer_log(fmt::format("mkdir-echec code=invalid_parent host={}", host_side));
    return fail("[invalid_parent] Dossier parent invalide : " + reason);
  }
  if (auto refusal = folder_name_refusal(name)) {
    append_transfer_log(fmt::format("mkdir-echec code=invalid_name host={}", host_side));
    return fail("[invalid_name] Nom de dossier refusé : " + *refusal + ".");
  }
  const std::string path = (canonical == "/" ? "" : canonical) + "/" + std::string(name);
  if (::mkdir(path.c_str(), 0777) == 0) {
    append_transfer_log(fmt::format("mkdir nom={} host={}", name, host_side));
    return path;
  }
  const int err = errno;
  if (err == EACCES || err == EPERM || err == EROFS) {
    log_mkdir_failure("denied", name, host_side);
    return fail("[denied] Accès refusé : le système protège ce dossier.");
  }
  if (err == EEXIST) {
    log_mkdir_failure("exists", name, host_side);
    return fail(fmt::format("[exists] « {} » existe déjà dans ce dossier.", name));
  }
  log_mkdir_failure("io", name, host_side);
  return fail("[io] Création impossible : " + os_error_text(err));
}

Result<std::string> hash_file_sha256(const std::string& path) {
  if (path_has_nul(path)) return fail("Ouverture impossible : " + os_error_text(EINVAL));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail("Ouverture impossible : " + os_error_text(errno));
  // A device or a pipe has no end to hash (/dev/zero reads for ever): regular files only.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("Ouverture impossible : " + os_error_text(errno));
  if (!S_ISREG(st.st_mode)) {
    return fail("Ouverture impossible : " + os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Lecture impossible : " + os_error_text(errno));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

void create_directory(framework::Invocation inv) {
  command::Args args(inv);
  auto parent = args.required<std::string>("parent");
  if (!parent) return;
  auto name = args.required<std::string>("name");
  if (!name) return;
  auto host_side = args.required<bool>("hostSide");
  if (!host_side) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  auto created =
      create_directory(unescape_path_text(*parent), *name, *grant, *host_side, is_on_network_fs);
  if (created) *created = escape_path_bytes(*created);
  command::reply(inv, created);
}

void get_home_directory(framework::Invocation inv) {
  command::reply(inv, home_dir());
}

void get_download_directory(framework::Invocation inv) {
  command::reply(inv, downloads_dir());
}

void get_desktop_directory(framework::Invocation inv) {
  command::reply(inv, user_dir(UserDir::Desktop));
}

void get_tlp_logs_directory(framework::Invocation inv) {
  command::reply(inv, get_user_data_dir().string());
}

void path_exists(framework::Invocation inv) {
  command::Args args(inv);
  auto path = args.required<std::string>("path");
  if (!path) return;
  const std::string bytes = unescape_path_text(*path);
  struct stat st {};
  command::reply(inv, !path_has_nul(bytes) && ::stat(bytes.c_str(), &st) == 0);
}

void hash_file_sha256(framework::Invocation inv) {
  command::Args args(inv);
  auto path = args.required<std::string>("path");
  if (!path) return;
  command::reply(inv, hash_file_sha256(unescape_path_text(*path)));
}

}  // namespace files
