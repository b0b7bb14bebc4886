// The naming and destination rules of incoming files: the sanitised name a received file takes,
// the partial-file name ("<name>.<id>~<total>.tlppart") and its parsing, the checks a destination
// or resume path must pass, and the two default folders (downloads and the installer staging).
//
// Thread: any (pure functions, and reads of the environment).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command/jit_grant.h"
#include "platform/machine_subfolder.h"
#include "platform/result.h"

namespace files {

inline constexpr std::string_view kPartialSuffix = ".tlppart";
inline constexpr std::string_view kStagingKeyword = ":tlp-install-staging:";
inline constexpr std::string_view kGateWords = "transfert de fichier suspendu";
inline constexpr std::size_t kMaxPathChars = 4096;

// The access gate of the file commands: with `host_side` (the host's own pages) the time-limited
// access must still run; "Accès JIT expiré — transfert de fichier suspendu." otherwise.
std::optional<std::string> transfer_gate_refusal(const command::JitGrantTable& grant,
                                                 bool host_side);

struct PartialName {
  std::string name;
  std::string id;
  std::uint64_t total = 0;
  bool operator==(const PartialName&) const = default;
};

// The last component after "\" or "/": the name a peer gave, cleaned of the characters Windows
// forbids (files travel to Windows peers too) and of control characters, trimmed of white space
// and dots; "fichier" when nothing is left.
std::string sanitize_file_name(std::string_view name);
// ASCII letters, digits, "-" and "_", at most 24 of them; "x" when none.
std::string sanitize_transfer_id(std::string_view id);
std::string partial_file_name(std::string_view name, std::string_view id, std::uint64_t total);
std::optional<PartialName> parse_partial_name(std::string_view path);

// The text after the last "\" or "/".
std::string path_base_name(std::string_view path);
// Absolute means a leading "/".
bool is_absolute_path(std::string_view path);
// "<folder>/<name>" (a folder ending in "/" gives a doubled separator, which is harmless).
std::string join_path(std::string_view folder, std::string_view name);

// The destination rules: length, control characters, "..", absolute. The refusal texts begin
// with "Dossier de destination refusé : ".
Result<void> validate_destination_dir(std::string_view folder);
// The same rules with the texts of a resume ("Reprise refusée : ...").
Result<void> validate_resume_path(std::string_view path);

// The folder `destDir` names: downloads when absent or blank, staging for the keyword, else the
// text as received.
std::string destination_folder(const std::optional<std::string>& dest_dir);

// The user's download folder (XDG), and the path of our staging folder in the machine data
// folder: "staging", or "staging-<uid>" when another account holds that name.
std::string downloads_dir();
std::string staging_dir();

// The staging folder, ours alone, through its descriptor (platform/machine_subfolder.h).
inline constexpr std::string_view kStagingFolderName = "staging";
Result<MachineSubfolder> open_staging_folder(SubfolderMissing missing);

}  // namespace files
