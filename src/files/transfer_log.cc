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
  // here. Where the shared log cannot be trusted the line goes to this user's own (audit_log.h).
  std::string line(event);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  (void)append_audit_line(transfer_log_path(), line, kTransferLogRotateBytes);
}

}  // namespace files
