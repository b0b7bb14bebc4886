// Version texts (major.minor.patch, "-pre-release", "+build").
// Oracle: a parsed version written out again parses to the same version.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "config/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto v = config::parse_semver(text);
  if (!v) return 0;
  std::string written = fmt::format("{}.{}.{}", v->major, v->minor, v->patch);
  const std::string_view before_build = text.substr(0, text.find('+'));
  if (before_build.find('-') != std::string_view::npos) written += "-" + v->pre_release;
  if (before_build.size() < text.size()) written += "+" + v->build;
  const auto again = config::parse_semver(written);
  if (!again || *again != *v) std::abort();
  return 0;
}
