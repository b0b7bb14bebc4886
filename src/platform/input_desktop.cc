#include "platform/input_desktop.h"

#include <cstdlib>

#include "platform/session_lock.h"

InputDesktop classify_input_desktop_state(bool locked, SessionActivity activity) {
  if (locked || activity != SessionActivity::Active) return InputDesktop::Winlogon;
  return InputDesktop::Default;
}

InputDesktop current_input_desktop() {
#ifdef TLP_TEST_BUILD
  if (const char* forced = std::getenv("TLP_TEST_INPUT_DESKTOP")) {
    const std::string_view name = forced;
    if (name == "Default") return InputDesktop::Default;
    if (name == "Winlogon") return InputDesktop::Winlogon;
  }
#endif
  return classify_input_desktop_state(session_locked(), own_session_activity());
}

std::string_view input_desktop_name(InputDesktop desktop) {
  return desktop == InputDesktop::Default ? "Default" : "Winlogon";
}
