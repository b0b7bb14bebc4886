// A folder of this user's own inside the machine data folder, such as the installer staging
// folder. The machine data folder is 1777: any local account may create an entry at any free name
// there before this program does, and only its owner or root may remove it again. So the folder
// is one per user below a parent the installation makes, "<machine>/<name>/<uid>": the parent
// root's with mode 0711 (nobody else may add or list entries there), each user's folder that
// user's own, mode 0700 (scripts/install-machine-folder makes both). No other account can then
// take a user's name, nor see the others'.
//
// Both are reached one component at a time with O_NOFOLLOW|O_DIRECTORY, searched only (O_PATH:
// the parent's 0711 grants no other account a right to read it). The parent is believed only
// when it is a folder of root (or of this user) that neither group nor others may write; the
// user's folder only when it is this process's user's (narrowed to 0700 when wider), and only
// then is it opened for reading. Files
// inside are made and removed relative to its descriptor, never through a path walked again.
// Where the machine folder is this user's own (a private machine folder, as tests use), missing
// folders are made as the installation would; in a machine folder of root's the program never
// makes them (the first account to do so would own the parent and lock the others out).
//
// Thread: any. A MachineSubfolder is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

class MachineSubfolder {
 public:
  MachineSubfolder(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  int fd() const { return fd_.get(); }
  // For the logs and the pages; every operation goes through fd().
  const std::string& path() const { return path_; }

  // Creates `name` inside for writing; EEXIST when anything (a link too) has that name.
  Result<UniqueFd> create_exclusive(std::string_view name, mode_t mode = 0666) const;

 private:
  UniqueFd fd_;
  std::string path_;
};

enum class SubfolderMissing { Create, Fail };

// The folder "<name>/<uid>" (`name` one component) of `machine_dir` that is ours, made when
// missing, `missing` says so and the folders are ours to make. Errors: the system's text for the
// machine folder; "Dossier « <path> » refusé : il n'est pas celui de l'installation." when the
// parent or the user's folder is someone else's or no folder (EACCES); ENOENT when one is missing
// (with "Dossier « <path> » absent : l'installation le crée." when it could not be made).
Result<MachineSubfolder> open_machine_subfolder(const std::filesystem::path& machine_dir,
                                                std::string_view name, SubfolderMissing missing);

// The path of that folder, "<machine_dir>/<name>/<uid>".
std::string machine_subfolder_path(const std::filesystem::path& machine_dir, std::string_view name);
