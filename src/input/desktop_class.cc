#include "input/desktop_class.h"

#include "supervisor_pipe/consent_prompts.h"

namespace input {

DesktopClass classify_input_desktop(std::optional<bool> consent_running, InputDesktop desktop) {
  if (!consent_running || *consent_running) return DesktopClass::Unsupported;
  return desktop == InputDesktop::Default ? DesktopClass::LocalDesktop
                                          : DesktopClass::SecureDesktop;
}

std::optional<bool> ConsentPromptScan::is_consent_running() {
  const auto prompts = supervisor_pipe::scan_consent_prompts(proc_);
  if (!prompts) return std::nullopt;
  return !prompts->empty();
}

std::optional<bool> SystemDesktopProbe::consent_running() {
  std::lock_guard lock(mu_);
  const std::uint64_t now = clock_.uptime_ms();
  if (!scanned_at_ms_ || now < *scanned_at_ms_ || now - *scanned_at_ms_ >= kScanReuseMs) {
    last_scan_ = consent_.is_consent_running();
    // Counted from the scan's end: on a loaded machine a scan can outlast the reuse time, and
    // counted from its start every event of a burst would scan again.
    scanned_at_ms_ = clock_.uptime_ms();
  }
  return last_scan_;
}

DesktopClass SystemDesktopProbe::classify_input_desktop() {
  return input::classify_input_desktop(consent_running(), current_input_desktop());
}

Result<void> ensure_default_desktop(DesktopProbe& probe) {
  if (probe.classify_input_desktop() == DesktopClass::LocalDesktop) return {};
  return fail(std::string(kSecureDesktopRefusal));
}

}  // namespace input
