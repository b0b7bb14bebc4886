// Appends one audit line as whichever account runs it, so that a test can have several local
// accounts write one shared log:
//
//   audit-line-writer FILE TEXT [ROTATE_BYTES]
//
// Exit code 0 when the line landed (in FILE or in the account's own log), 1 when it landed
// nowhere, 2 on a usage error.
#include <cstdint>
#include <cstdlib>

#include "platform/audit_log.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return 2;
  const std::uintmax_t rotate_bytes = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 0;
  return append_audit_line(argv[1], argv[2], rotate_bytes) ? 0 : 1;
}
