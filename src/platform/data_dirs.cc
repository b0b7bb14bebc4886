#include "platform/data_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

// An environment value that is set, not empty and an absolute path.
const char* env_dir(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && v[0] == '/') ? v : nullptr;
}

// The user's home, or nothing when HOME is unset and the password database has no entry.
std::optional<fs::path> home_dir() {
  if (const char* h = env_dir("HOME")) return fs::path(h);
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr &&
                                                  pw->pw_dir[0] == '/') {
    return fs::path(pw->pw_dir);
  }
  return std::nullopt;
}

Result<fs::path> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(system_error(fmt::format("création de {}", dir.string())));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected(system_error(fmt::format("lecture de {}", dir.string())));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail(fmt::format("dossier temporaire refusé (propriétaire ou type) : {}", dir.string()));
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(system_error(fmt::format("droits de {}", dir.string())));
  }
  return dir;
}

}  // namespace

fs::path get_user_data_dir() {
  if (const char* xdg = env_dir("XDG_DATA_HOME")) return fs::path(xdg) / kDataFolderName;
  if (auto home = home_dir()) return *home / ".local" / "share" / kDataFolderName;
  // No usable home: the private temporary folder takes its place.
  auto tmp = private_temp_dir();
  return tmp ? *tmp : fs::path(fmt::format("/run/user/{}", ::geteuid())) / kDataFolderName;
}

fs::path get_machine_data_dir() {
#ifdef TLP_TEST_BUILD
  // Test builds only: the enrolment, the opt-in markers and the audit logs live there, so a
  // user's environment must never move the folder of a release build.
  if (const char* dir = env_dir("TLP_MACHINE_DATA_DIR")) return fs::path(dir);
#endif
  return fs::path("/var/lib") / kDataFolderName;
}

Result<fs::path> private_temp_dir() {
  if (const char* run = env_dir("XDG_RUNTIME_DIR")) return make_private_dir(fs::path(run) / kDataFolderName);
  fs::path cache;
  if (const char* xdg = env_dir("XDG_CACHE_HOME")) {
    cache = xdg;
  } else if (auto home = home_dir()) {
    cache = *home / ".cache";
  } else {
    return fail("aucun dossier temporaire privé : ni XDG_RUNTIME_DIR, ni XDG_CACHE_HOME, ni HOME");
  }
  return make_private_dir(cache / kDataFolderName / "tmp");
}
