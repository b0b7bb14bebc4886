// The page's publication of the guest session's revocation record (API address and host token),
// which the close of the main window takes to delete the session. Synchronous (main thread).
#pragma once

#include "framework/invocation.h"

namespace session {

void set_guest_revoke_info(framework::Invocation inv);

}  // namespace session
