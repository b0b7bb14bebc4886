// Whether the browser grants a screen capture without a prompt, as the machine-wide
// browser-arguments policy says: the JSON object file `browser-arguments-policy.json` in the
// machine data folder, whose members name an executable file (or "*" for every one) and hold the
// switches given to that program's browser. The video path of the pages asks before it tries
// the browser's own capture. The policy only answers this question; it changes no switch.
//
// Thread: the main thread (synchronous command); the pure evaluation from anywhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invocation.h"

namespace gdm_autogrant {

inline constexpr std::string_view kPolicyFileName = "browser-arguments-policy.json";
inline constexpr std::string_view kFakeUiSwitch = "--use-fake-ui-for-media-stream";

struct AutoGrantStatus {
  bool available = false;
  std::string exe;  // the running executable's file name, "?" when unknown
  std::string reason;
  bool operator==(const AutoGrantStatus&) const = default;
};

// The policy value of one name (its text as stored), nothing when absent.
using PolicyLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The verdict for executable `exe`, from the values for `exe` and then "*" (trimmed; empty ones
// count as absent).
AutoGrantStatus evaluate_auto_grant(const std::string& exe, const PolicyLookup& lookup);

// The policy file's text members; a missing, unreadable or malformed file has none, a member that
// is not a text is absent.
PolicyLookup policy_file_lookup();

// The file name of /proc/self/exe, or "?".
std::string running_executable_name();

// AutoGrantStatus {available, exe, reason}; logs the "[5.191]" verdict. Never fails.
void gdm_auto_grant_available(framework::Invocation inv);

}  // namespace gdm_autogrant
