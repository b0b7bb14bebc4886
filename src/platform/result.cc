#include "platform/result.h"

#include <cstring>

#include <fmt/format.h>

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

Error system_error(std::string_view context, int err) {
  return Error{err, fmt::format("{}: {}", context, os_error_text(err))};
}
