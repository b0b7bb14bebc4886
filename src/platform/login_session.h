// The login session of this process, from logind (sd-login). Where the system runs no logind, or
// the process belongs to no session, the process counts as being on the console.
#pragma once

// False only when logind says our session is not the active one of its seat (a switched-away or
// remote session).
bool own_session_is_active_console();
