// Whether the user's session is locked, as the session-lock watcher last saw it. The shell, the
// capture and the input read it; only the watcher writes it.
//
// Thread: any (an atomic flag).
#pragma once

bool session_locked();
void set_session_locked(bool locked);
