#include "platform/random_source.h"

#include <sys/random.h>

#include <cerrno>

Result<void> OsRandomSource::fill(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("getrandom"));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

RandomSource& os_random_source() {
  static OsRandomSource source;
  return source;
}
