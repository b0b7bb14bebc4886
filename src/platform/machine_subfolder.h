// A folder of this user's own inside the machine data folder, such as the installer staging
// folder. The machine data folder is 1777: any local account may create an entry at any free name
// there (a folder of its own, a link to one) before this program does, and only its owner or root
// may remove it again. So a subfolder is reached one component at a time with
// O_NOFOLLOW|O_DIRECTORY and believed only when it is a folder of this process's user that no one
// else may enter (0700; a folder of ours with wider rights is narrowed); files inside are made and
// removed relative to its descriptor, never through a path walked again.
//
// An entry of anyone else at the name (a folder, a link, a file) is not ours and is never
// followed: this user's own name "<name>-<uid>" beside it serves instead, and when that one too
// is taken by someone else the folder is refused with a clear error.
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

// The subfolder `name` (one component) of `machine_dir` that is ours, made 0700 when missing
// and `missing` says so. Errors: the system's text for the machine folder, or
// "Dossier « <path> » refusé : il appartient à un autre compte ou n'est pas un dossier." when
// both names are taken by someone else; ENOENT when nothing is there and `missing` is Fail.
Result<MachineSubfolder> open_machine_subfolder(const std::filesystem::path& machine_dir,
                                                std::string_view name, SubfolderMissing missing);

// The path open_machine_subfolder would answer without creating anything: `name` when that is
// ours, else the per-user name beside it.
std::string machine_subfolder_path(const std::filesystem::path& machine_dir, std::string_view name);
