#include "audio/process_exclusion.h"

#include <map>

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

bool in_process_tree(std::uint32_t pid, std::uint32_t root,
                     const std::vector<ProcessEntry>& snapshot) {
  std::map<std::uint32_t, std::uint32_t> parent;
  for (const auto& p : snapshot) parent[p.pid] = p.parent_pid;
  // A chain longer than the snapshot would be a loop (a pid reused while we read).
  for (std::size_t steps = 0; steps <= snapshot.size(); ++steps) {
    if (pid == root) return true;
    const auto it = parent.find(pid);
    if (it == parent.end() || it->second == pid) return false;
    pid = it->second;
  }
  return false;
}

bool is_monitored(const SinkInput& input, std::uint32_t sink, std::uint32_t excluded_root,
                  const std::vector<ProcessEntry>& snapshot) {
  if (input.sink != sink) return false;
  return !input.process_id || !in_process_tree(*input.process_id, excluded_root, snapshot);
}

}  // namespace audio
