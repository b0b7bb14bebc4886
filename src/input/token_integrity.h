// Integrity level of a process's credentials.
//
// Linux has no mandatory integrity labels. The program reads the bands it needs from the
// effective uid: uid 0 is the High band (0x3000: input reaches every window, like an elevated
// token), any other uid the Medium band (0x2000: an ordinary interactive user).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

inline constexpr std::uint32_t kMediumRid = 0x2000;
inline constexpr std::uint32_t kHighRid = 0x3000;

struct ProcessToken {
  uid_t euid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};

// The calling process's effective credentials.
ProcessToken open_own_token();

// The integrity RID of `token`; never nothing on Linux, where every credential has a band.
std::optional<std::uint32_t> read_token_integrity_rid(const ProcessToken& token);

// The elevated half of an administrator who runs unelevated: a non-root member of the sudo,
// wheel or admin group can become root, as a split administrator token can become High.
std::optional<ProcessToken> read_linked_token(const ProcessToken& token);
