// The login session of this process, from logind (sd-login). Where the system runs no logind, or
// the process belongs to no session, the process counts as being on the console.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/result.h"

enum class SessionActivity {
  Active,    // our session is the active one of its seat, or there is no logind / no session
  Inactive,  // logind says another session has the seat (switched away, remote)
  Unknown,   // logind knows our session but could not say whether it is active
};

SessionActivity own_session_activity();

// False only when logind says our session is not the active one of its seat (a switched-away or
// remote session).
bool own_session_is_active_console();

// Our logind session's identifier: the one sd-login finds for this process, else
// $XDG_SESSION_ID (a process started outside the session's scope keeps the variable); nothing
// when neither names one.
std::optional<std::string> own_login_session_id();

// The logind session of another process: its identifier, nothing when the process belongs to no
// session (a system service), or an error when the process cannot be asked about (it has gone).
Result<std::optional<std::string>> login_session_of_process(pid_t pid);

// Asks logind over the system bus to lock our session (the session's Lock method, which tells
// the session's screen locker). The error text is the bus's or the system's.
Result<void> lock_own_login_session();

// The leader of our logind session (the process that opened it: the display manager's session
// worker, the login shell of a console login); nothing without a session, a bus or an answer.
std::optional<pid_t> own_session_leader();
