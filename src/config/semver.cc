#include "config/semver.h"

#include <charconv>

namespace config {
namespace {

bool valid_ident_chars(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t start = 0;;) {
    const auto dot = s.find('.', start);
    const auto ident = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (ident.empty()) return false;
    for (char c : ident) {
      if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
        return false;
      }
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!valid_ident_chars(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = text.substr(dash + 1);
    if (!valid_ident_chars(v.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, d1));
  auto minor = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace config
