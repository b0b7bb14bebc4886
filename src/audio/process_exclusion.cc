#include "audio/process_exclusion.h"

#include "audio/loopback_capture.h"
#include "platform/log.h"
#include "platform/unicode_text.h"

namespace audio {

std::uint32_t find_webview_browser_pid(std::uint32_t own_pid, std::string_view browser_image,
                                       const std::vector<ProcessEntry>& snapshot) {
  const std::string wanted = ascii_lower(browser_image);
  for (const auto& p : snapshot) {
    if (p.parent_pid != own_pid || wanted.empty() || ascii_lower(p.image_name) != wanted) continue;
    hostlog::info(kLoopbackLog,
                  "audio: exclusion loopback ciblée sur le navigateur WebView2 (pid {})", p.pid);
    return p.pid;
  }
  hostlog::warn(kLoopbackLog,
                "audio: navigateur WebView2 introuvable — exclusion sur notre propre pid (larsen "
                "possible)");
  return own_pid;
}

bool is_monitored(const SinkInput& input, std::uint32_t sink, std::uint32_t excluded_root,
                  const std::vector<ProcessEntry>& snapshot) {
  if (input.sink != sink) return false;
  return !input.process_id || !in_process_tree(*input.process_id, excluded_root, snapshot);
}

}  // namespace audio
