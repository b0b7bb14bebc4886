#include "files/transfer_names.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/data_dirs.h"
#include "platform/machine_subfolder.h"
#include "platform/unicode_text.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"
#include "command/jit_grant.h"

namespace files {
namespace {

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The checks shared by destinations and resume paths, each refusal's tail as the caller words it.
struct PathTexts {
  std::string too_long;
  std::string_view control;
  std::string_view dot_dot;
  std::string_view not_absolute;  // with {} for the path
};

Result<void> check_path(std::string_view path, const PathTexts& texts) {
  const std::u32string chars = decode_utf8_lossy(path);
  if (chars.size() > kMaxPathChars) return fail(texts.too_long);
  for (char32_t c : chars) {
    if (is_control(c)) return fail(std::string(texts.control));
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return fail(std::string(texts.dot_dot));
    start = end + 1;
  }
  if (!is_absolute_path(path)) return fail(fmt::format(fmt::runtime(texts.not_absolute), path));
  return {};
}

}  // namespace

std::optional<std::string> transfer_gate_refusal(const command::JitGrantTable& grant,
                                                 bool host_side) {
  if (!host_side) return std::nullopt;
  return grant.refusal(kGateWords);
}

std::string sanitize_file_name(std::string_view name) {
  const std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::u32string chars = decode_utf8_lossy(name);
  for (char32_t& c : chars) {
    if (std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos || is_control(c)) {
      c = U'_';
    }
  }
  std::u32string_view kept = trim_unicode_whitespace(chars);
  while (!kept.empty() && kept.front() == U'.') kept.remove_prefix(1);
  while (!kept.empty() && kept.back() == U'.') kept.remove_suffix(1);
  if (kept.empty()) return "fichier";
  return encode_utf8(kept);
}

std::string sanitize_transfer_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (out.size() == 24) break;
    if (is_id_char(c)) out += c;
  }
  return out.empty() ? "x" : out;
}

std::string partial_file_name(std::string_view name, std::string_view id, std::uint64_t total) {
  return fmt::format("{}.{}~{}{}", name, sanitize_transfer_id(id), total, kPartialSuffix);
}

std::optional<PartialName> parse_partial_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!is_valid_utf8(base) || !base.ends_with(kPartialSuffix)) return std::nullopt;
  base.remove_suffix(kPartialSuffix.size());
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view tail = base.substr(dot + 1);
  const std::size_t tilde = tail.find('~');
  if (tilde == std::string_view::npos || tilde == 0 || tilde + 1 == tail.size()) {
    return std::nullopt;
  }
  const std::string_view id = tail.substr(0, tilde);
  const std::string_view total_text = tail.substr(tilde + 1);
  for (char c : id) {
    if (!is_id_char(c)) return std::nullopt;
  }
  std::uint64_t total = 0;
  for (char c : total_text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto [end, ec] =
      std::from_chars(total_text.data(), total_text.data() + total_text.size(), total);
  if (ec != std::errc() || end != total_text.data() + total_text.size()) return std::nullopt;
  return PartialName{std::string(base.substr(0, dot)), std::string(id), total};
}

std::string path_base_name(std::string_view path) {
  const std::size_t sep = path.find_last_of("\\/");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

bool is_absolute_path(std::string_view path) {
  return path.starts_with('/');
}

std::string join_path(std::string_view folder, std::string_view name) {
  return fmt::format("{}/{}", folder, name);
}

Result<void> validate_destination_dir(std::string_view folder) {
  return check_path(
      folder,
      {fmt::format("Dossier de destination refusé : chemin trop long (plus de {} caractères).",
                   kMaxPathChars),
       "Dossier de destination refusé : caractère de contrôle interdit.",
       "Dossier de destination refusé : remontée « .. » interdite.",
       "Dossier de destination refusé : « {} » n'est pas un chemin absolu."});
}

Result<void> validate_resume_path(std::string_view path) {
  return check_path(path, {"Reprise refusée : chemin trop long.",
                           "Reprise refusée : caractère de contrôle interdit.",
                           "Reprise refusée : remontée « .. » interdite.",
                           "Reprise refusée : « {} » n'est pas un chemin absolu."});
}

std::string destination_folder(const std::optional<std::string>& dest_dir) {
  if (!dest_dir) return downloads_dir();
  if (*dest_dir == kStagingKeyword) return staging_dir();
  if (trim_unicode_whitespace(*dest_dir).empty()) return downloads_dir();
  return *dest_dir;
}

std::string downloads_dir() {
  return user_dir(UserDir::Download);
}

std::string staging_dir() {
  return machine_subfolder_path(get_machine_data_dir(), kStagingFolderName);
}

Result<MachineSubfolder> open_staging_folder(SubfolderMissing missing) {
  return open_machine_subfolder(get_machine_data_dir(), kStagingFolderName, missing);
}

}  // namespace files
