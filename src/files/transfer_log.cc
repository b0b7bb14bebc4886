#include "files/transfer_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/audit_log.h"
#include "platform/data_dirs.h"

namespace files {

std::filesystem::path transfer_log_path() {
  return get_machine_data_dir() / "filetransfer.log";
}

void append_transfer_log(std::string_view event) {
  // The machine data folder is the installation's (shared by every user); it is never created
  // here, so a missing folder loses the line.
  const std::filesystem::path log = transfer_log_path();
  struct stat st {};
  if (::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) >= kTransferLogRotateBytes) {
    // rename() replaces an older ".1" and, acting on names, never follows a link.
    std::rename(log.c_str(), (log.string() + ".1").c_str());
  }
  std::string line(event);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  (void)append_audit_line(log, line);
}

}  // namespace files
