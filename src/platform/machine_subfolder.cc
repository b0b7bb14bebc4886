#include "platform/machine_subfolder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string per_user_name(std::string_view name) {
  return fmt::format("{}-{}", name, ::geteuid());
}

// The entry `name` of `parent` when it is a folder of ours, narrowed to 0700; ENOENT when
// nothing has the name, ENOTDIR when something not ours has it.
Result<UniqueFd> open_ours(int parent, const std::string& name, SubfolderMissing missing) {
  UniqueFd fd(::openat(parent, name.c_str(), kDirFlags));
  if (!fd && errno == ENOENT && missing == SubfolderMissing::Create) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(system_error(name));
    }
    fd = UniqueFd(::openat(parent, name.c_str(), kDirFlags));
  }
  if (!fd) {
    // ELOOP: a link; ENOTDIR: a file or another kind.
    if (errno == ELOOP || errno == ENOTDIR) return fail(name, ENOTDIR);
    return std::unexpected(system_error(name));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_error(name));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail(name, ENOTDIR);
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(system_error(name));
  }
  return fd;
}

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
  UniqueFd machine(::open(machine_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!machine) return std::unexpected(system_error(machine_dir.string()));
  bool taken = false;
  for (const std::string& candidate : {std::string(name), per_user_name(name)}) {
    auto fd = open_ours(machine.get(), candidate, missing);
    if (fd) return MachineSubfolder(std::move(*fd), (machine_dir / candidate).string());
    if (fd.error().code == ENOTDIR) {
      taken = true;
      continue;
    }
    // Nothing at the shared name: without creating, the per-user one may still be there.
    if (fd.error().code == ENOENT && missing == SubfolderMissing::Fail) continue;
    return std::unexpected(fd.error());
  }
  if (!taken) return fail(os_error_text(ENOENT), ENOENT);
  return fail(fmt::format("Dossier « {} » refusé : il appartient à un autre compte ou n'est pas "
                          "un dossier.",
                          (machine_dir / per_user_name(name)).string()),
              EACCES);
}

std::string machine_subfolder_path(const std::filesystem::path& machine_dir,
                                   std::string_view name) {
  const std::filesystem::path shared = machine_dir / std::string(name);
  struct stat st {};
  if (::lstat(shared.c_str(), &st) != 0 || (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())) {
    return shared.string();
  }
  return (machine_dir / per_user_name(name)).string();
}
