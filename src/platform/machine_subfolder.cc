#include "platform/machine_subfolder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The folders on the way are only searched, never listed: a parent of mode 0711 lets every
// account through without a right to read it. A descriptor opened so still tells its owner and
// mode, and serves as the base of the next step.
constexpr int kSearchFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error refused(const std::string& path) {
  return Error{EACCES,
               fmt::format("Dossier « {} » refusé : il n'est pas celui de l'installation.", path)};
}

Error absent(const std::string& path) {
  return Error{ENOENT, fmt::format("Dossier « {} » absent : l'installation le crée.", path)};
}

// The folder `name` of `parent`, made with `mode` when missing and `make` says so; `accept` judges
// what is there (its status, through the descriptor). `path` names it in the errors.
Result<UniqueFd> open_folder(int parent, const std::string& name, const std::string& path,
                             bool make, mode_t mode, bool (*accept)(const struct stat&)) {
  UniqueFd fd(::openat(parent, name.c_str(), kSearchFlags));
  if (!fd && errno == ENOENT && make) {
    if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) {
      return std::unexpected(system_error(path));
    }
    fd = UniqueFd(::openat(parent, name.c_str(), kSearchFlags));
  }
  if (!fd) {
    // ELOOP: a link; ENOTDIR: a file or another kind.
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(refused(path));
    if (errno == ENOENT) return std::unexpected(make ? Error{ENOENT, os_error_text(ENOENT)} : absent(path));
    return std::unexpected(system_error(path));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_error(path));
  if (!S_ISDIR(st.st_mode) || !accept(st)) return std::unexpected(refused(path));
  return fd;
}

// The installation's parent: root's (or ours), written by nobody else.
bool installation_parent(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

bool ours(const struct stat& st) { return st.st_uid == ::geteuid(); }

}  // namespace

Result<UniqueFd> MachineSubfolder::create_exclusive(std::string_view name, mode_t mode) const {
  const std::string entry(name);
  if (entry.find('\0') != std::string::npos) return fail(os_error_text(EINVAL), EINVAL);
  UniqueFd fd(::openat(fd_.get(), entry.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) {
    const int err = errno;
    return fail(os_error_text(err), err);
  }
  return fd;
}

Result<MachineSubfolder> open_machine_subfolder(const std::filesystem::path& machine_dir,
                                                std::string_view name, SubfolderMissing missing) {
  // The machine folder itself is the installation's (it may sit behind a link of the system's).
  UniqueFd machine(::open(machine_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!machine) return std::unexpected(system_error(machine_dir.string()));
  struct stat machine_st {};
  if (::fstat(machine.get(), &machine_st) != 0) {
    return std::unexpected(system_error(machine_dir.string()));
  }
  const bool create = missing == SubfolderMissing::Create;
  const std::filesystem::path parent_path = machine_dir / std::string(name);
  auto parent = open_folder(machine.get(), std::string(name), parent_path.string(),
                            create && machine_st.st_uid == ::geteuid(), 0711, installation_parent);
  if (!parent) return std::unexpected(parent.error());
  struct stat parent_st {};
  if (::fstat(parent->get(), &parent_st) != 0) {
    return std::unexpected(system_error(parent_path.string()));
  }
  const std::string own_name = std::to_string(::geteuid());
  const std::string own_path = (parent_path / own_name).string();
  auto own = open_folder(parent->get(), own_name, own_path,
                         create && parent_st.st_uid == ::geteuid(), 0700, ours);
  if (!own) return std::unexpected(own.error());
  // Judged ours: the very folder that descriptor names is opened again, now to be read (the
  // sweep lists it) and narrowed.
  UniqueFd readable(::openat(own->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable) return std::unexpected(system_error(own_path));
  struct stat st {};
  if (::fstat(readable.get(), &st) != 0) return std::unexpected(system_error(own_path));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(readable.get(), 0700) != 0) {
    return std::unexpected(system_error(own_path));
  }
  return MachineSubfolder(std::move(readable), own_path);
}

std::string machine_subfolder_path(const std::filesystem::path& machine_dir,
                                   std::string_view name) {
  return (machine_dir / std::string(name) / std::to_string(::geteuid())).string();
}
