// tlp-stalled-mount FOLDER [SUBTYPE]: mounts, in FOLDER, a file system whose every request waits
// unanswered (support/stalled_mount.h), prints its root on one line, and holds until its standard
// input closes; then every waiting request fails with EIO and the mount goes away. For the
// benchmarks and end-to-end runs that need a share that no longer answers.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/stalled_mount.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FOLDER [SUBTYPE]\n", argv[0]);
    return 2;
  }
  test_support::StalledMount mount(argv[1], argc == 3 ? argv[2] : "stalled");
  if (!mount.mounted()) {
    std::fprintf(stderr, "%s\n", mount.error().c_str());
    return 1;
  }
  std::printf("%s\n", mount.root().c_str());
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  std::fprintf(stderr, "held %d requests\n", mount.held());
  return 0;
}
