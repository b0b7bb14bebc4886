// The set of X windows that the capture leaves out of its frames (the overlays, the chat and the
// safety windows). Leaving a window out needs X Composite: from the first exclusion on, every
// top-level window is redirected (automatically, by a connection kept while the set lives, owned by
// an X11Display), so that the capture can rebuild what an excluded window covers from the other
// windows' own contents. Without Composite on the server, exclusion is unsupported.
//
// Start-up makes one set, and with it a connection to the X server for the first redirection;
// copies of a `CaptureExclusion` share it (the capturers, the overlay
// threads and the session's chat and safety windows each hold one), and it lives as long as its
// last holder: the overlay threads may consult it while the process ends.
//
// Thread: any; one lock guards the set and the redirection. Kept here, below the features, because
// the capture reads the set and the session's chat and safety windows add to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace capture {

// The platform error of an X failure: its description and its code as "(0x0000000A)", then
// " [denied]" for an access the server refused; a missing extension gives code 1 (the server's
// answer to a request it does not know) and " [unsupported]".
std::string x11_platform_error(std::string_view description, int code);

// The set as one look: its windows and its generation, which every change of the set advances,
// so that a capture can tell whether the set changed while it read the screen.
struct ExcludedWindows {
  std::vector<unsigned long> windows;
  std::uint64_t generation = 0;
};

class CaptureExclusion {
 public:
  CaptureExclusion();

  // Adds `window` to the set, after making sure that the top-level windows are redirected; the
  // platform error when they cannot be. Call before the window is shown.
  Result<void> exclude(unsigned long window) const;
  // Removes `window`; the redirection stays. Call only once the window is destroyed: a capture
  // that read the screen while it was still there must still find it in the set.
  void stop_excluding(unsigned long window) const;
  ExcludedWindows windows() const;

 private:
  struct Set;
  std::shared_ptr<Set> set_;
};

}  // namespace capture
