// Which desktop an input event would reach: the user's own (injected here), the secure one
// (handed to the supervisor's helper), or one the program must not drive (an elevation prompt is
// up, or it cannot tell). Every local injection asks right before it sends, so an event routed
// for local injection is still refused when the desktop changed in between.
//
// Thread: any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/input_desktop.h"
#include "platform/process_table.h"
#include "platform/result.h"

namespace input {

enum class DesktopClass { LocalDesktop, SecureDesktop, Unsupported };

inline constexpr std::string_view kSecureDesktopRefusal =
    "Injection sur le bureau sécurisé refusée.";

// `consent_running`: whether an elevation prompt runs, nothing when the process list could not
// be read.
DesktopClass classify_input_desktop(std::optional<bool> consent_running, InputDesktop desktop);

// Whether an elevation prompt is up.
class ConsentProbe {
 public:
  virtual ~ConsentProbe() = default;
  // Nothing when the process list cannot be read.
  virtual std::optional<bool> is_consent_running() = 0;
};

// The elevation prompts of this login session, from the process list under `proc`; nothing when
// that list or our own session id cannot be read.
class ConsentPromptScan final : public ConsentProbe {
 public:
  explicit ConsentPromptScan(std::filesystem::path proc = kProcRoot) : proc_(std::move(proc)) {}
  std::optional<bool> is_consent_running() override;

 private:
  std::filesystem::path proc_;
};

class DesktopProbe {
 public:
  virtual ~DesktopProbe() = default;
  virtual DesktopClass classify_input_desktop() = 0;
};

// The prompt scan and the input-desktop probe of this machine. The scan reads /proc, which takes
// milliseconds, so one that ended less than 100 ms ago is reused: a burst of events does not rescan
// for each.
class SystemDesktopProbe final : public DesktopProbe {
 public:
  static constexpr std::uint64_t kScanReuseMs = 100;

  SystemDesktopProbe(ConsentProbe& consent, Clock& clock) : consent_(consent), clock_(clock) {}
  DesktopClass classify_input_desktop() override;

 private:
  std::optional<bool> consent_running();

  ConsentProbe& consent_;
  Clock& clock_;
  std::mutex mu_;
  std::optional<std::uint64_t> scanned_at_ms_;
  std::optional<bool> last_scan_;
};

// Success on the user's desktop; otherwise "Injection sur le bureau sécurisé refusée.".
Result<void> ensure_default_desktop(DesktopProbe& probe);

}  // namespace input
