#include "files/recording_decrypt.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/safe_file.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace files {
namespace {

// The whole file. Without blocking on a FIFO planted at the name, and refusing what is not a
// regular file, as the system would refuse to read a folder.
Result<std::string> read_whole(const std::string& path) {
  if (path_has_nul(path)) return fail(os_error_text(EINVAL), EINVAL);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno), errno);
  if (!S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return fail(os_error_text(err), err);
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno), errno);
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string decrypted_recording_name(const fs::path& input) {
  const fs::path name = input.filename();
  if (name.empty() || name == "." || name == "..") return "recording.webm";
  return name.stem().string() + ".webm";
}

Result<DecryptedRecording> decrypt_recording_file(const std::string& path,
                                                  const DecryptServices& with) {
  auto file = read_whole(path);
  if (!file) return fail(fmt::format("lecture {}: {}", path, file.error().text), file.error().code);
  auto plain = open_recording_file(*file, with.lookup);
  if (!plain) return std::unexpected(plain.error());

  auto temp = with.temp_folder();
  if (!temp) return fail("Cannot create temp folder: " + temp.error().text, temp.error().code);
  const fs::path folder = *temp / kDecryptedFolderName;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot create temp folder: " + os_error_text(ec.value()), ec.value());

  auto written = with.write_new(folder.string(), decrypted_recording_name(path), plain->plain);
  if (!written) {
    return fail("Cannot write decrypted file: " + written.error().text, written.error().code);
  }
  return DecryptedRecording{std::move(*written), plain->damaged, plain->records};
}

std::string damaged_recording_text(const DecryptedRecording& decrypted) {
  return fmt::format(
      "enregistrement endommagé : seuls les {} premiers segments ont pu être déchiffrés, la "
      "suite est illisible (copie partielle : {})",
      decrypted.records, decrypted.path);
}

}  // namespace files
