// The web-view runtime (Debian's Chromium, or the binary named by TLP_BROWSER off a client
// station) and the switches every window's browser starts with. Used on the main thread during
// start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_experiment.h"

namespace shell {

// Keep hidden, covered and minimised pages running at full speed, let media play without a
// gesture, and grant screen-capture requests without a prompt. The grant is the automatic choice
// of the whole screen: Chromium's fake media UI switch makes getDisplayMedia fail on X11 with
// NotReadableError, even beside the automatic choice.
inline constexpr std::string_view kFixedBrowserSwitches =
    "--disable-background-timer-throttling --disable-backgrounding-occluded-windows "
    "--disable-renderer-backgrounding --disable-features=CalculateNativeWinOcclusion "
    "--autoplay-policy=no-user-gesture-required "
    "--auto-select-desktop-capture-source=\"Entire screen\"";

inline constexpr const char* kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

// Debian's browser binary itself. Its launcher /usr/bin/chromium adds switches of its own
// (extensions loaded from the system, remote extensions) that the window definitions forbid and
// that the client-station filter would never see.
inline constexpr std::string_view kBrowserBinary = "/usr/lib/chromium/chromium";

// The browser binary: TLP_BROWSER when set and this is not a client station, else kBrowserBinary;
// nothing when it is not an executable file.
std::optional<std::string> browser_executable();

// Whether a process image name is our browser's: "chromium", or the file name of the binary that
// TLP_BROWSER names (after symbolic links), in any ASCII letter case.
bool is_browser_image(std::string_view image_name);

// "156.0.8078.73" from "Chromium 156.0.8078.73 built on Debian ..."; nothing without a version.
std::optional<std::string> parse_browser_version(std::string_view version_output);

// The upstream version of `package` as dpkg's status file `status_text` records it installed:
// "156.0.8078.149" for "Version: 2:156.0.8078.149-1~deb12u1"; nothing when the package is not
// installed there or its version is not four numbers.
std::optional<std::string> installed_package_version(std::string_view status_text,
                                                     std::string_view package);

// True when the browser's version is other than 0.0.0.0: for Debian's binary, the version the
// package database records (reading it costs no browser start); for another binary, or when the
// database does not know the package, the version the browser reports when run.
bool find_webview2_runtime();

// Offers the runtime's installation (a Yes/No box through zenity when it is there, else a message
// on standard error) and ends the process with 1.
[[noreturn]] void offer_webview2_install();

// The fixed switches followed by the capture opt-in's extras (none on a client station).
std::string compose_browser_arguments(bool client_station,
                                      const std::optional<gdm_spike::GdmSpikeConfig>& config);

// The arguments a switch text stands for, read as the command line it imitates reads them: white
// space separates arguments except between double quotes, which delimit and are dropped; a quote
// preceded by an odd number of backslashes is a literal one (2n backslashes before a quote give
// n, other backslashes stand for themselves), and inside quotes "" is a literal quote.
std::vector<std::string> split_browser_arguments(std::string_view text);

struct BrowserEnvironment {
  std::string browser_arguments;     // the value the browser starts with
  std::vector<std::string> removed;  // variables removed on a client station, in environment order
};

// Start-up step 4: on a client station removes the web-view variables and filters the switches;
// sets WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS to the value. Panics when the environment refuses.
BrowserEnvironment prepare_browser_environment(bool client_station);

}  // namespace shell
