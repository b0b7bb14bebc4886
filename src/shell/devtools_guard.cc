#include "shell/devtools_guard.h"

#include <atomic>
#include <cstdlib>

#include "platform/panic.h"
#include "shell/hostlog.h"
#include "supervisor/client_station.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

extern char** environ;

namespace shell {

bool is_webview_environment_name(std::string_view name) {
  const std::string upper = ascii_upper(to_valid_utf8(name));
  return upper.starts_with("WEBVIEW2_") || upper == kWebviewAutomationVariable;
}

std::vector<std::string> strip_webview_environment() {
  std::vector<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (is_webview_environment_name(name)) names.emplace_back(name);
  }
  for (const std::string& name : names) {
    if (::unsetenv(name.c_str()) != 0) panic("unable to remove environment variable " + name);
  }
  return names;
}

std::string filter_browser_arguments(std::string_view value) {
  std::string out;
  for (const std::u32string& piece32 : split_unicode_whitespace(decode_utf8_lossy(value))) {
    const std::string piece = encode_utf8(piece32);
    std::string_view rest;
    bool is_switch = true;
    if (piece.starts_with("--")) {
      rest = std::string_view(piece).substr(2);
    } else if (piece.starts_with("-") || piece.starts_with("/")) {
      rest = std::string_view(piece).substr(1);
    } else {
      is_switch = false;
    }
    bool forbidden = false;
    if (is_switch) {
      const std::string name = ascii_lower(rest.substr(0, rest.find('=')));
      for (std::string_view f : kForbiddenBrowserSwitches) forbidden = forbidden || name == f;
    }
    if (forbidden) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

namespace {
std::atomic<bool> g_devtools_capability_added{false};
constexpr std::string_view kCapability = "pcl-b1-devtools-off";

std::string outcome(const std::optional<std::string>& error) {
  return error ? "échec (" + *error + ")" : "ok";
}

// The per-window step; main thread.
void disable_webview_devtools(const std::string& label, framework::Window& window) {
  auto r = window.disable_devtools();
  if (!r) {
    hostlog::warn(hostlog::kFrontendLog, "[PCL.B1] {} : réglages WebView2 inaccessibles : {}",
                  label, r.error().text);
    return;
  }
  if (r->confirmed_off()) {
    hostlog::info(hostlog::kFrontendLog,
                  "[PCL.B1] {} : DevTools coupés (menu contextuel : {}, raccourcis navigateur : {})",
                  label, r->context_menus_off ? "coupé" : "échec",
                  r->accelerator_keys_off ? "coupés" : "échec");
  } else {
    hostlog::error(hostlog::kFrontendLog,
                   "[PCL.B1] {} : DevTools PAS confirmés coupés ({}, relu {} = {})", label,
                   outcome(r->set_error), outcome(r->read_error), r->devtools_enabled);
  }
}

void disable_devtools_everywhere(const framework::AppHandle& app) {
  for (const auto& window : app.windows()) disable_webview_devtools(window->label(), *window);
}

}  // namespace

void apply_devtools_guard(const framework::AppHandle& app) {
  if (!supervisor::g_client_station.load()) return;
  if (!g_devtools_capability_added.exchange(true)) {
    framework::Capability cap;
    cap.identifier = std::string(kCapability);
    cap.local = true;
    cap.windows = {"*"};
    cap.webviews = {"*"};
    cap.permissions = {"core:webview:deny-internal-toggle-devtools"};
    if (auto r = app.permissions().add_capability(cap); r) {
      hostlog::info(hostlog::kFrontendLog,
                    "[PCL.B1] raccourci DevTools de tessaline-framework refusé (capacité {})",
                    kCapability);
    }
  }
  if (app.on_main_thread()) {
    // The steps run at once, one window after the other.
    disable_devtools_everywhere(app);
    return;
  }
  // The window list is the main thread's: the steps go there together.
  if (auto posted = app.run_on_main([app] { disable_devtools_everywhere(app); }); !posted) {
    hostlog::warn(hostlog::kFrontendLog, "[PCL.B1] {} : run_on_main a échoué : {}", "*",
                  posted.error().text);
  }
}

}  // namespace shell
