#include "framework/chromium/zoom_levels.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/unique_fd.h"

namespace framework {

Result<void> forget_zoom_levels(const std::filesystem::path& profile_dir) {
  const auto path = profile_dir / "Default" / "Preferences";
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto prefs = nlohmann::json::parse(text, nullptr, false);
  // A file the browser could not read either is the browser's to replace.
  if (!prefs.is_object()) return {};
  auto partition = prefs.find("partition");
  if (partition == prefs.end() || !partition->is_object() ||
      partition->erase("per_host_zoom_levels") == 0) {
    return {};
  }
  // Written beside the file and renamed over it, so a crash leaves one whole file or the other.
  const auto temp = path.string() + ".tlp-zoom";
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(system_error("ouverture de " + temp));
  const std::string out = prefs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n = ::write(fd.get(), out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const Error e = system_error("écriture de " + temp);
      ::unlink(temp.c_str());
      return std::unexpected(e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const Error e = system_error("remplacement de " + path.string());
    ::unlink(temp.c_str());
    return std::unexpected(e);
  }
  return {};
}

}  // namespace framework
