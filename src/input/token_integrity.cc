#include "input/token_integrity.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <array>

ProcessToken open_own_token() {
  ProcessToken t;
  t.euid = ::geteuid();
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    t.groups.resize(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, t.groups.data());
    t.groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  return t;
}

std::optional<std::uint32_t> read_token_integrity_rid(const ProcessToken& token) {
  return token.euid == 0 ? kHighRid : kMediumRid;
}

std::optional<ProcessToken> read_linked_token(const ProcessToken& token) {
  if (token.euid == 0) return std::nullopt;
  constexpr std::array<const char*, 3> kAdminGroups = {"sudo", "wheel", "admin"};
  for (const char* name : kAdminGroups) {
    const group* g = ::getgrnam(name);
    if (g != nullptr && std::ranges::find(token.groups, g->gr_gid) != token.groups.end()) {
      return ProcessToken{0, token.groups};
    }
  }
  return std::nullopt;
}
