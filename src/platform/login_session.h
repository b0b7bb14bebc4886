// The login session of this process, from logind (sd-login). Where the system runs no logind, or
// the process belongs to no session, the process counts as being on the console.
#pragma once

enum class SessionActivity {
  Active,    // our session is the active one of its seat, or there is no logind / no session
  Inactive,  // logind says another session has the seat (switched away, remote)
  Unknown,   // logind knows our session but could not say whether it is active
};

SessionActivity own_session_activity();

// False only when logind says our session is not the active one of its seat (a switched-away or
// remote session).
bool own_session_is_active_console();
