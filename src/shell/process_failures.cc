#include "shell/process_failures.h"

#include "platform/log.h"
#include "shell/ui_watchdog.h"

namespace shell {
namespace {

constexpr std::uint64_t kRendererWindowMs = 600'000;
constexpr std::size_t kRendererExitLimit = 3;

}  // namespace

ProcessFailureHandler::ProcessFailureHandler(Clock& clock, RequestRelaunch request_relaunch,
                                             Reload reload, EndWithoutBrowser end_without_browser)
    : clock_(clock),
      request_relaunch_(std::move(request_relaunch)),
      reload_(std::move(reload)),
      end_without_browser_(std::move(end_without_browser)) {}

void ProcessFailureHandler::on_process_failed(int kind, std::int32_t exit_code) {
  hostlog::warn(ui_watchdog::kLog, "[5.169] WebView2 ProcessFailed : kind={} exitCode=0x{:08X}",
                kind, static_cast<std::uint32_t>(exit_code));
  if (kind == 0) {
    request_relaunch_("processus navigateur WebView2 sorti", ui_watchdog::kExitSilent);
    end_without_browser_();
    return;
  }
  if (kind != 1) return;
  const std::uint64_t now = clock_.uptime_ms();
  std::erase_if(renderer_exits_,
                [now](std::uint64_t at) { return at <= now && now - at >= kRendererWindowMs; });
  if (renderer_exits_.size() >= kRendererExitLimit) {
    request_relaunch_(fmt::format("renderer mort {} fois en {} min", 3, 10),
                      ui_watchdog::kExitSilent);
    return;
  }
  renderer_exits_.push_back(now);
  if (auto r = reload_(); !r) {
    request_relaunch_(fmt::format("renderer sorti, Reload() refusé ({})", r.error().text),
                      ui_watchdog::kExitSilent);
    return;
  }
  hostlog::warn(ui_watchdog::kLog, "[5.169] renderer sorti → Reload()");
}

}  // namespace shell
