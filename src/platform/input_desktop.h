// Which desktop receives the user's input: the user's own ("Default") or a secure one that the
// program may neither capture nor drive ("Winlogon": the lock screen, or another session holding
// the seat). Shared by the capture and the input.
//
// Thread: any. Each call probes afresh (the session-lock flag and logind); nothing is cached.
#pragma once

#include <string_view>

#include "platform/login_session.h"

enum class InputDesktop { Default, Winlogon };

// Secure while our session is locked or not the active one of its seat, and when logind cannot
// tell; no logind or no session counts as the console.
InputDesktop classify_input_desktop_state(bool locked, SessionActivity activity);

// The current input desktop. Test builds may force it with TLP_TEST_INPUT_DESKTOP ("Default" or
// "Winlogon"); release builds ignore the variable.
InputDesktop current_input_desktop();

// "Default" or "Winlogon".
std::string_view input_desktop_name(InputDesktop desktop);

inline bool input_desktop_is_secure() {
  return current_input_desktop() != InputDesktop::Default;
}
