#include "files/partial_resume.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "command/args.h"
#include "command/reply.h"
#include "files/dir_stream.h"
#include "files/transfer_log.h"
#include "files/transfer_names.h"
#include "files/write_sessions.h"
#include "platform/path_text.h"
#include "platform/safe_file.h"

namespace files {
namespace {

// Entry names of a folder, in the order the listing yields them; nothing when it cannot be read.
std::optional<std::vector<std::string>> list_names(const std::string& folder) {
  DirStream dir = open_dir(folder);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

}  // namespace

bool is_plain_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> open_resumed_write(WriteSessions& sessions, const std::string& path,
                                       std::optional<std::uint64_t> resume_offset,
                                       std::optional<std::uint64_t> total,
                                       const std::string& transfer_id) {
  if (auto valid = validate_resume_path(path); !valid) return fail(valid.error().text);
  const auto parsed = parse_partial_name(path);
  if (!parsed) return fail("Reprise refusée : ce fichier n'est pas un partiel Velmora (.tlppart).");
  if (total && *total != 0 && parsed->total != 0 && parsed->total != *total) {
    return fail(
        fmt::format("Reprise refusée : le fichier partiel attendait {} octets, {} annoncés.",
                    parsed->total, *total));
  }
  if (sessions.is_partial_in_use(path)) {
    return fail("Reprise refusée : ce fichier est déjà en cours d'écriture.");
  }
  const std::uint64_t offset = resume_offset.value_or(0);
  Result<UniqueFd> opened = fail("");
  if (offset != 0) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return fail(fmt::format("Reprise impossible : fichier partiel illisible ({}).",
                              os_error_text(errno)));
    }
    if (static_cast<std::uint64_t>(st.st_size) != offset) {
      return fail(fmt::format("Reprise refusée : le fichier partiel fait {} octets, {} attendus.",
                              st.st_size, offset));
    }
    opened = open_existing_for_write(path, OpenMode::Append);
  } else {
    opened = open_existing_for_write(path, OpenMode::Truncate);
    if (!opened && opened.error().code == ENOENT) opened = create_exclusive(path);
  }
  if (!opened) return fail("Réouverture impossible : " + opened.error().text);
  append_transfer_log(
      fmt::format("resume id={} nom={} offset={}", transfer_id, path_base_name(path), offset));
  sessions.insert(transfer_id,
                  WriteSession{BufferedWriter(std::move(*opened)), path, parsed->name, {}});
  return path;
}

Result<std::optional<PartialFile>> find_partial(WriteSessions& sessions,
                                                const std::string& filename,
                                                const std::optional<std::string>& dest_dir,
                                                std::uint64_t total,
                                                const command::JitGrantTable& grant,
                                                bool host_side) {
  if (auto refusal = transfer_gate_refusal(grant, host_side)) return fail(*refusal);
  if (total == 0) return std::optional<PartialFile>();
  std::string folder = destination_folder(dest_dir);
  if (dest_dir && *dest_dir == kStagingKeyword) {
    // Only our own staging folder may hold our partials.
    auto staging = open_staging_folder(SubfolderMissing::Fail);
    if (!staging) return std::optional<PartialFile>();
    folder = staging->path();
  }
  if (auto valid = validate_destination_dir(folder); !valid) return fail(valid.error().text);
  const std::string name = sanitize_file_name(filename);
  const auto entries = list_names(folder);
  if (!entries) return std::optional<PartialFile>();
  std::vector<std::string> kept;
  for (const auto& entry : *entries) {
    const std::string path = join_path(folder, entry);
    const auto parsed = parse_partial_name(path);
    if (!parsed || parsed->total != total || parsed->name != name) continue;
    if (!is_plain_file(path) || sessions.is_partial_in_use(path)) continue;
    kept.push_back(path);
  }
  if (kept.size() >= 2) {
    return fail("Reprise refusée : plusieurs fichiers partiels correspondent.");
  }
  if (kept.empty()) return std::optional<PartialFile>();
  struct stat st {};
  if (::stat(kept.front().c_str(), &st) != 0 || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) >= total) {
    return std::optional<PartialFile>();
  }
  return std::optional<PartialFile>(
      PartialFile{kept.front(), static_cast<std::uint64_t>(st.st_size)});
}

Result<PartialFile> suspend_write(WriteSessions& sessions, const std::string& transfer_id,
                                  const command::JitGrantTable& grant, bool host_side,
                                  std::optional<std::uint64_t> total) {
  auto session = sessions.take(transfer_id);
  if (!session) return fail("Session d'écriture inconnue");
  (void)session->writer.flush();
  const std::string path = session->path;
  session.reset();
  if (auto refusal = transfer_gate_refusal(grant, host_side)) {
    ::unlink(path.c_str());
    return fail(*refusal);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail("Fichier partiel illisible : " + os_error_text(err));
  }
  if (st.st_size == 0) {
    ::unlink(path.c_str());
    return fail("Aucun octet reçu — rien à reprendre.");
  }
  append_transfer_log(fmt::format("suspend id={} nom={} octets={} total={}", transfer_id,
                                  path_base_name(path), st.st_size, total.value_or(0)));
  sessions.forget_count(transfer_id);
  return PartialFile{path, static_cast<std::uint64_t>(st.st_size)};
}

void abort_write(WriteSessions& sessions, const std::string& transfer_id) {
  auto session = sessions.take(transfer_id);
  if (!session) {
    append_transfer_log(fmt::format("abort id={} (aucune session)", transfer_id));
  } else {
    (void)session->writer.flush();
    struct stat st {};
    const std::uint64_t size =
        ::stat(session->path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const std::string path = session->path;
    session.reset();
    ::unlink(path.c_str());
    append_transfer_log(
        fmt::format("abort id={} nom={} octets={}", transfer_id, path_base_name(path), size));
  }
  sessions.forget_count(transfer_id);
}

Result<void> discard_partial(WriteSessions& sessions, const std::string& path) {
  if (auto valid = validate_resume_path(path); !valid) {
    std::string text = valid.error().text;
    constexpr std::string_view kResume = "Reprise refusée";
    if (text.starts_with(kResume)) text.replace(0, kResume.size(), "Suppression refusée");
    return fail(std::move(text));
  }
  if (!parse_partial_name(path)) {
    return fail("Suppression refusée : ce chemin n'est pas un partiel Velmora (.tlppart).");
  }
  if (sessions.is_partial_in_use(path)) {
    return fail("Suppression refusée : ce fichier est en cours d'écriture.");
  }
  const std::string name = path_base_name(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      append_transfer_log(fmt::format("discard nom={} (deja absent)", name));
      return {};
    }
    return fail("Suppression impossible : " + os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail("Suppression refusée : ce chemin n'est pas un fichier ordinaire.");
  }
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) {
      append_transfer_log(fmt::format("discard nom={} (deja absent)", name));
      return {};
    }
    return fail("Suppression impossible : " + os_error_text(errno));
  }
  append_transfer_log(fmt::format("discard nom={} octets={}", name, st.st_size));
  return {};
}

void ft_find_partial(framework::Invocation inv) {
  command::Args args(inv);
  auto* sessions = args.state<WriteSessions>("sessions");
  if (!sessions) return;
  auto filename = args.required<std::string>("filename");
  if (!filename) return;
  auto dest_dir = args.optional<std::string>("destDir");
  if (!dest_dir) return;
  auto total = args.required<std::uint64_t>("total");
  if (!total) return;
  auto host_side = args.required<bool>("hostSide");
  if (!host_side) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  if (*dest_dir) **dest_dir = unescape_path_text(**dest_dir);
  auto found = find_partial(*sessions, *filename, *dest_dir, *total, *grant, *host_side);
  if (found && *found) (*found)->path = escape_path_bytes((*found)->path);
  command::reply(inv, found);
}

void ft_suspend_write(framework::Invocation inv) {
  command::Args args(inv);
  auto* sessions = args.state<WriteSessions>("sessions");
  if (!sessions) return;
  auto transfer_id = args.required<std::string>("transferId");
  if (!transfer_id) return;
  auto host_side = args.required<bool>("hostSide");
  if (!host_side) return;
  auto total = args.optional<std::uint64_t>("total");
  if (!total) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  auto suspended = suspend_write(*sessions, *transfer_id, *grant, *host_side, *total);
  if (suspended) suspended->path = escape_path_bytes(suspended->path);
  command::reply(inv, suspended);
}

void ft_abort_write(framework::Invocation inv) {
  command::Args args(inv);
  auto* sessions = args.state<WriteSessions>("sessions");
  if (!sessions) return;
  auto transfer_id = args.required<std::string>("transferId");
  if (!transfer_id) return;
  abort_write(*sessions, *transfer_id);
  command::reply(inv, nullptr);
}

void ft_discard_partial(framework::Invocation inv) {
  command::Args args(inv);
  auto* sessions = args.state<WriteSessions>("sessions");
  if (!sessions) return;
  auto path = args.required<std::string>("path");
  if (!path) return;
  command::reply(inv, discard_partial(*sessions, unescape_path_text(*path)));
}

}  // namespace files
