#include "files/file_write.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "command/args.h"
#include "command/reply.h"
#include "files/partial_resume.h"
#include "files/transfer_log.h"
#include "files/transfer_names.h"
#include "files/write_sessions.h"
#include "platform/base64.h"
#include "platform/path_text.h"
#include "platform/unicode_text.h"

namespace files {
namespace {

constexpr int kMaxAlternatives = 9999;
constexpr std::uint64_t kProgressStep = 33'554'432;  // one progress line per 32 MiB

std::string denied_text(std::string_view folder) {
  return fmt::format(
      "Accès refusé : le système protège ce dossier (« {} »). Choisissez un dossier où vous avez "
      "les droits (Documents, Bureau, etc.), ou demandez à l'hôte d'exécuter Velmora en "
      "administrateur pour ce dossier.",
      folder);
}

// "rapport.pdf" -> ("rapport", ".pdf"); "notes" and ".profile" keep no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::uint64_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

Result<std::string> open_write(WriteSessions& sessions, const command::JitGrantTable& grant,
                               const OpenWrite& request) {
  if (auto refusal = transfer_gate_refusal(grant, request.host_side)) return fail(*refusal);
  if (request.resume_path) {
    const std::string trimmed = trim_unicode_whitespace(*request.resume_path);
    if (!trimmed.empty()) {
      return open_resumed_write(sessions, trimmed, request.resume_offset, request.total,
                                request.transfer_id);
    }
  }
  // The staging folder sits in the shared machine folder, where another account may have put
  // anything at its name first: it is reached and written through its own descriptor only.
  std::optional<MachineSubfolder> staging;
  std::string folder;
  if (request.dest_dir && *request.dest_dir == kStagingKeyword) {
    auto opened = open_staging_folder(SubfolderMissing::Create);
    if (!opened) {
      append_transfer_log(
          fmt::format("open-echec id={} err={}", request.transfer_id, opened.error().text));
      return fail("Création impossible : " + opened.error().text);
    }
    folder = opened->path();
    staging.emplace(std::move(*opened));
  } else {
    folder = destination_folder(request.dest_dir);
    if (auto valid = validate_destination_dir(folder); !valid) return fail(valid.error().text);
    // Missing folders are made here; a failure shows in the creation below.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  const auto create = [&](const std::string& file_name) {
    return staging ? staging->create_exclusive(file_name)
                   : create_exclusive(join_path(folder, file_name));
  };

  const std::string name = sanitize_file_name(request.filename);
  const std::uint64_t total = request.total.value_or(0);
  const std::string sanitized_id = sanitize_transfer_id(request.transfer_id);
  // The first free name is taken by creating it: no name is probed and then opened, so neither a
  // link planted at the name nor another transfer's partial is ever opened or truncated.
  std::string file_name = partial_file_name(name, request.transfer_id, total);
  Result<UniqueFd> created = create(file_name);
  for (int i = 1; !created && created.error().code == EEXIST && i <= kMaxAlternatives; ++i) {
    const std::string next = partial_file_name(name, fmt::format("{}-{}", sanitized_id, i), total);
    if (next == file_name) continue;  // a 24-character id leaves no room for the suffix
    file_name = next;
    created = create(file_name);
  }
  const std::string candidate = join_path(folder, file_name);
  if (!created) {
    const Error& e = created.error();
    append_transfer_log(fmt::format("open-echec id={} nom={} err={}", request.transfer_id,
                                    path_base_name(candidate), e.text));
    if (e.code == EACCES || e.code == EPERM) return fail(denied_text(folder));
    return fail("Création impossible : " + e.text);
  }
  append_transfer_log(fmt::format("open id={} nom={} host={}", request.transfer_id,
                                  path_base_name(candidate), request.host_side));
  sessions.reset_count(request.transfer_id);
  sessions.insert(request.transfer_id,
                  WriteSession{BufferedWriter(std::move(*created)), candidate, name, {}});
  return candidate;
}

namespace {

// Appends `bytes` to the session of `transfer_id`, as a chunk or as a body of its intake.
Result<void> append_bytes(WriteSessions& sessions, const std::string& transfer_id,
                          std::string_view bytes, const command::JitGrantTable& grant,
                          bool host_side, bool from_intake) {
  if (auto refusal = transfer_gate_refusal(grant, host_side)) return fail(*refusal);
  auto written = from_intake ? sessions.write_from_intake(transfer_id, bytes)
                             : sessions.write(transfer_id, bytes);
  if (!written) return fail("Session d'écriture inconnue");
  if (!*written) {
    append_transfer_log(
        fmt::format("write-echec id={} err={}", transfer_id, written->error().text));
    return fail("Écriture impossible : " + written->error().text);
  }
  const auto [old_count, new_count] = sessions.add_count(transfer_id, bytes.size());
  if ((old_count ^ new_count) >= kProgressStep) {
    append_transfer_log(fmt::format("write id={} ecrits={}", transfer_id, new_count));
  }
  return {};
}

}  // namespace

Result<void> write_chunk(WriteSessions& sessions, const std::string& transfer_id,
                         const std::string& data_b64, const command::JitGrantTable& grant,
                         bool host_side, std::optional<std::uint64_t> intake_at) {
  if (auto refusal = transfer_gate_refusal(grant, host_side)) return fail(*refusal);
  auto bytes = base64_decode_strict(data_b64);
  if (!bytes) return fail("base64 invalide : " + bytes.error().text);
  std::string_view rest = *bytes;
  if (intake_at) {
    // The chunk carries a body the intake left unanswered: the intake ends, and what it took of
    // the chunk (the body may have been written after all) is not written twice.
    const auto taken = sessions.end_intake(transfer_id);
    if (!taken) return fail("Session d'écriture inconnue");
    if (*taken < *intake_at) {
      return fail(fmt::format("Écriture refusée : l'envoi direct s'est arrêté à l'octet {}, pas {}",
                              *taken, *intake_at));
    }
    rest.remove_prefix(std::min<std::uint64_t>(*taken - *intake_at, rest.size()));
    if (rest.empty()) return {};
  }
  return append_bytes(sessions, transfer_id, rest, grant, host_side, false);
}

Result<void> write_bytes(WriteSessions& sessions, const std::string& transfer_id,
                         std::string_view bytes, const command::JitGrantTable& grant,
                         bool host_side) {
  return append_bytes(sessions, transfer_id, bytes, grant, host_side, false);
}

Result<std::string> close_write(WriteSessions& sessions, const std::string& transfer_id,
                                const command::JitGrantTable& grant, bool host_side) {
  if (auto refusal = transfer_gate_refusal(grant, host_side)) return fail(*refusal);
  auto session = sessions.take(transfer_id);
  if (!session) return fail("Session d'écriture inconnue");
  if (auto synced = session->writer.sync(); !synced) {
    append_transfer_log(fmt::format("close-echec id={} err={}", transfer_id, synced.error().text));
    return fail("Finalisation impossible : " + synced.error().text);
  }
  const std::string partial = session->path;
  const std::string name = session->name;
  session.reset();  // closes the file
  const std::uint64_t size = size_of(partial);

  Result<std::string> result = fail("Finalisation impossible : dossier introuvable.");
  const std::size_t slash = partial.rfind('/');
  if (slash != std::string::npos) {
    const std::string folder = slash == 0 ? "" : partial.substr(0, slash);
    const auto [stem, extension] = split_extension(name);
    std::string candidate = join_path(folder, name);
    // The rename itself decides whether a name is free, atomically: it never replaces an
    // existing file. So concurrent closes need no lock, and a destination that stops answering
    // (its rename or its folder's sync waiting) holds its own transfer's close only.
    Result<void> moved = rename_no_replace(partial, candidate);
    for (int i = 1; !moved && moved.error().code == EEXIST && i <= kMaxAlternatives; ++i) {
      candidate = join_path(folder, fmt::format("{} ({}){}", stem, i, extension));
      moved = rename_no_replace(partial, candidate);
    }
    if (moved) {
      (void)fsync_dir(folder.empty() ? "/" : folder);
      result = candidate;
    } else {
      result = fail("Finalisation impossible : " + moved.error().text);
    }
  }
  if (!result) {
    append_transfer_log(fmt::format("close-echec id={} err={}", transfer_id, result.error().text));
    return result;
  }
  append_transfer_log(
      fmt::format("close id={} nom={} octets={}", transfer_id, path_base_name(*result), size));
  sessions.forget_count(transfer_id);
  return result;
}

void ft_open_write(framework::Invocation inv) {
  command::Args args(inv);
  auto* sessions = args.state<WriteSessions>("sessions");
  if (!sessions) return;
  auto transfer_id = args.required<std::string>("transferId");
  if (!transfer_id) return;
  auto filename = args.required<std::string>("filename");
  if (!filename) return;
  auto dest_dir = args.optional<std::string>("destDir");
  if (!dest_dir) return;
  auto resume_path = args.optional<std::string>("resumePath");
  if (!resume_path) return;
  auto resume_offset = args.optional<std::uint64_t>("resumeOffset");
  if (!resume_offset) return;
  auto host_side = args.required<bool>("hostSide");
  if (!host_side) return;
  auto total = args.optional<std::uint64_t>("total");
  if (!total) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  // Paths travel to and from the page in their escaped form.
  if (*dest_dir) **dest_dir = unescape_path_text(**dest_dir);
  if (*resume_path) **resume_path = unescape_path_text(**resume_path);
  auto opened = open_write(*sessions, *grant,
                           {std::move(*transfer_id), std::move(*filename), std::move(*dest_dir),
                            std::move(*resume_path), *resume_offset, *host_side, *total});
  if (opened) *opened = escape_path_bytes(*opened);
  command::reply(inv, opened);
}

void ft_write_chunk(framework::Invocation inv) {
  command::Args args(inv);
  auto* sessions = args.state<WriteSessions>("sessions");
  if (!sessions) return;
  auto transfer_id = args.required<std::string>("transferId");
  if (!transfer_id) return;
  auto data = args.required<std::string>("dataB64");
  if (!data) return;
  auto host_side = args.required<bool>("hostSide");
  if (!host_side) return;
  auto intake_at = args.optional<std::uint64_t>("intakeAt");
  if (!intake_at) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  command::reply(inv, write_chunk(*sessions, *transfer_id, *data, *grant, *host_side, *intake_at));
}

Result<std::optional<std::string>> open_write_intake(
    WriteSessions& sessions, const framework::LoopbackIntake* intake,
    const std::string& window_label, const std::string& transfer_id,
    const command::JitGrantTable& grant, bool host_side, IntakeWriter writer, IntakeBodySeen seen) {
  if (auto refusal = transfer_gate_refusal(grant, host_side)) return fail(*refusal);
  if (intake == nullptr || !writer) return std::optional<std::string>();
  // The bodies share their bound with the other intakes writing to the same file system.
  const auto device = sessions.device(transfer_id);
  if (!device) return fail("Session d'écriture inconnue");
  // Each write checks its own copy of the grant, which shares the armed window.
  auto address = intake->open(
      window_label, *device,
      [&sessions, transfer_id, grant, host_side, writer = std::move(writer),
       seen = std::move(seen)](framework::Bytes body, framework::IntakeDone done) {
        if (seen) seen();
        const std::size_t weight = body.size();
        auto posted = writer(
            [&sessions, transfer_id, grant, host_side, body = std::move(body), done] {
              done(append_bytes(sessions, transfer_id,
                                {reinterpret_cast<const char*>(body.data()), body.size()}, grant,
                                host_side, true));
            },
            weight);
        if (!posted) done(fail(posted.error().text));
      });
  if (!address) return fail(address.error().text);
  auto close = intake->close;
  if (!sessions.attach_intake(transfer_id, SessionEnd([close, a = *address] { close(a); }))) {
    return fail("Session d'écriture inconnue");
  }
  return std::optional<std::string>(*address);
}

void ft_write_intake(framework::Invocation inv, IntakeWriter writer, IntakeBodySeen seen) {
  command::Args args(inv);
  auto* sessions = args.state<WriteSessions>("sessions");
  if (!sessions) return;
  auto transfer_id = args.required<std::string>("transferId");
  if (!transfer_id) return;
  auto host_side = args.required<bool>("hostSide");
  if (!host_side) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  auto address =
      open_write_intake(*sessions, inv.app().state<framework::LoopbackIntake>(), inv.window_label(),
                        *transfer_id, *grant, *host_side, std::move(writer), std::move(seen));
  if (!address) {
    inv.reject(address.error().text);
  } else if (*address) {
    inv.resolve(framework::Json(**address));
  } else {
    inv.resolve(framework::Json());
  }
}

void ft_close_write(framework::Invocation inv) {
  command::Args args(inv);
  auto* sessions = args.state<WriteSessions>("sessions");
  if (!sessions) return;
  auto transfer_id = args.required<std::string>("transferId");
  if (!transfer_id) return;
  auto host_side = args.required<bool>("hostSide");
  if (!host_side) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  auto closed = close_write(*sessions, *transfer_id, *grant, *host_side);
  if (closed) *closed = escape_path_bytes(*closed);
  command::reply(inv, closed);
}

}  // namespace files
