// Ends browser processes that an earlier run of this program left behind in the same login
// session, with the processes that descend from them. Runs once on the main thread during
// start-up, before this run has a browser of its own; the browsers of a living instance are
// spared because their parent is alive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "config/identity.h"
#include "platform/process_table.h"

namespace shell {

struct OrphanCandidate {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
};

// The candidates to end, in candidate order: the roots, then, pass after pass, the candidates
// whose parent is already in the set. A root is a candidate whose parent is neither a candidate
// nor a running instance of this program (`host_image`, the image name of this process's own
// executable). Linux hands an orphan to init or a subreaper, so "the parent is gone" reads as
// "the parent is not one of us".
std::vector<std::uint32_t> select_kill_set(const std::vector<OrphanCandidate>& candidates,
                                           const std::vector<ProcessEntry>& snapshot,
                                           std::string_view host_image);

// `identifier`: the application's, whose folder holds the browser profile that marks its
// browsers in their command lines (tests give one of their own, so that they never end the
// browsers of a program running beside them).
void kill_orphaned_webviews(const std::filesystem::path& proc = kProcRoot,
                            std::string_view identifier = config::kIdentifier);

}  // namespace shell
